/*
 * Runs the avatar pick, the check for missing fields and the error dialogs of the chat forms. A
 * pick waits for the file dialog, stores the path in the chosen slot, calls the avatarPicked hook
 * and then emits changed through update.
 */
#include "chat_form_state.h"

#include "avatar_picker.h"
#include "core/platform.h"
#include "ui/error_display.h"

namespace vesk {

ChatFormState::ChatFormState(QObject* parent) : QObject(parent), isChinese(isChineseLocale()) {}

QCoro::Task<void> ChatFormState::pickAvatar(AvatarSlot slot) {
    QPointer<ChatFormState> self(this);
    try {
        const std::optional<QString> path = co_await pickAvatarFile(context, isChinese);
        // The form may have gone while the dialog was open, so self is tested before any member is
        // used.
        if (!self || !path)
            co_return;
        // A file picked on the desktop stands for the avatar; bytes loaded from the store go.
        (slot == AvatarSlot::Chat ? chatAvatar : ownAvatar) = AvatarPick{*path, std::nullopt};
        // The hook comes before the signal, so slots on changed see what a subclass did in it.
        avatarPicked(slot);
        update();
    } catch (...) {
        if (self)
            showError(std::current_exception());
    }
}

QString ChatFormState::missingProfileText() const {
    // A name made only of spaces counts as missing, in line with the trimming in profile.
    if (chatNameText.trimmed().isEmpty())
        return label(QStringLiteral("You forgot Chat Name"), QStringLiteral("你忘记了 Chat 名称"));
    if (!chatAvatar.isPicked())
        return label(QStringLiteral("You forgot Chat Avatar"), QStringLiteral("你忘记了 Chat 头像"));
    if (nameText.trimmed().isEmpty())
        return label(QStringLiteral("You forgot Name"), QStringLiteral("你忘记了名称"));
    if (!ownAvatar.isPicked())
        return label(QStringLiteral("You forgot Avatar"), QStringLiteral("你忘记了头像"));
    return {};
}

ChatProfile ChatFormState::profile() const {
    return ChatProfile{chatNameText.trimmed(), chatAvatar, nameText.trimmed(), ownAvatar};
}

void ChatFormState::showError(const QString& text, FailureKind kind) {
    showErrorDialog(context, text, kind);
}

void ChatFormState::showError(const std::exception_ptr& error) {
    showErrorDialog(context, errorText(error), errorKind(error));
}

} // namespace vesk
