/*
 * Loads a stored chat into the form and carries out the edit, the leaving and the local removal.
 * Each operation is a coroutine that can outlive this object, so it holds a QPointer and tests it
 * before touching members after a wait. The flags set in avatarPicked() travel with the edit and
 * tell it which images were picked anew. Results leave through finished: a map after an update,
 * the text "deleted" after either removal.
 */
#include "edit_chat_state.h"

#include "screens/home/home_screen_state.h"
#include "store/app_data_dir.h"
#include "ui/error_display.h"

namespace vesk {

EditChatState::EditChatState(QString token, ChatRow chat, QObject* parent)
    : ChatFormState(parent), token_(std::move(token)), chat_(std::move(chat)) {}

void EditChatState::avatarPicked(AvatarSlot slot) {
    (slot == AvatarSlot::Chat ? chatAvatarChanged : ownAvatarChanged) = true;
}

QCoro::Task<void> EditChatState::load() {
    QPointer<EditChatState> self(this);
    // The names come straight from the row, so they are in place before the store is asked for
    // anything.
    chatNameText = chat_.chatName;
    nameText = chat_.name;
    update();
    try {
        // A copy in the coroutine's own frame; chat_ would be gone if the object were destroyed
        // during a wait.
        const ChatRow chat = chat_;
        const QString dataDir = co_await appDataDir();
        if (!self)
            co_return;
        // This needs only the row and the directory, so it is set before the stored avatars are
        // awaited.
        chatAvatar = storedChatAvatar(chat, dataDir);
        update();
        const StoredAvatars stored = co_await loadStoredAvatars(chat, dataDir);
        // Without an own row, localAvatar and ownAvatar keep their present values.
        if (!self || !stored.ownRowFound)
            co_return;
        localAvatar = stored.localAvatar;
        ownAvatar = stored.ownAvatar;
        update();
    } catch (...) {
        if (self)
            reportErrorLater(context, QString(), std::current_exception());
    }
}

QCoro::Task<void> EditChatState::updateChat() {
    QPointer<EditChatState> self(this);
    busy = true;
    update();
    try {
        if (const QString missing = missingProfileText(); !missing.isEmpty())
            throw Failure(missing, FailureKind::Validation);
        // Row, names and flags are gathered before the first wait, so a pick made later does not
        // alter what is being written.
        ChatEdit edit{chat_, profile(), chatAvatarChanged, ownAvatarChanged, localAvatar};
        const QString token = token_;
        const QString dataDir = co_await appDataDir();
        // The qualifier is needed: inside the class the bare name finds this member.
        const ChatRow edited = co_await vesk::updateChat(token, std::move(edit), dataDir);
        if (self) {
            chat_ = edited;
            busy = false;
            update();
            emit finished(HomeScreenState::chatEditMap(edited));
        }
        co_return;
    } catch (...) {
        if (self)
            showError(std::current_exception());
    }
    if (self) {
        busy = false;
        update();
    }
}

QCoro::Task<void> EditChatState::leaveChat() {
    QPointer<EditChatState> self(this);
    leaving = true;
    update();
    try {
        const QString token = token_;
        const QString chatUuid = chat_.chatUuid;
        co_await vesk::leaveChat(token, chatUuid);
        if (self) {
            // The message goes out before finished, because finished may close the page that
            // context points to.
            showSnackMessage(
                context, label(QStringLiteral("Left. If you still have this Chat on other devices, "
                                              "you need to leave of them one by one."),
                               QStringLiteral("已退出。如果你的其他设备仍有此 Chat，需要你依次退出之。")));
            leaving = false;
            update();
            emit finished(QStringLiteral("deleted"));
        }
        co_return;
    } catch (...) {
        if (self)
            showError(std::current_exception());
    }
    if (self) {
        leaving = false;
        update();
    }
}

// Sets no flag, so the screen shows no ring for it. On failure the error is shown and finished is
// not emitted.
QCoro::Task<void> EditChatState::deleteChatLocally() {
    QPointer<EditChatState> self(this);
    try {
        const QString chatUuid = chat_.chatUuid;
        co_await vesk::deleteChatLocally(chatUuid);
        if (self) {
            showSnackMessage(context,
                             label(QStringLiteral("Deleted. You will still receive new message notifications "
                                                  "unless you leave."),
                                   QStringLiteral("已删除。除非退出否则仍会收到新消息通知。")));
            emit finished(QStringLiteral("deleted"));
        }
    } catch (...) {
        if (self)
            showError(std::current_exception());
    }
}

} // namespace vesk
