/*
 * Prefills the join form and then joins the chat it describes. load() takes the given texts first
 * and, when asked to, adds avatars and a name from the chat joined last. joinChat() checks the
 * form, copies its input into locals, awaits the work and reports through finished or showError().
 * Both may resume after the object is gone, so a QPointer is tested before members are touched
 * again.
 */
#include "join_chat_state.h"

#include "core/platform.h"
#include "store/app_data_dir.h"
#include "store/queries.h"
#include "ui/error_display.h"

namespace vesk {

// The qualifier picks the free function over the member of the same name that is being
// initialized.
JoinChatState::JoinChatState(JoinChatArgs args, QObject* parent)
    : ChatFormState(parent), reviewMode(vesk::reviewMode()), args_(std::move(args)) {}

QCoro::Task<void> JoinChatState::load() {
    QPointer<JoinChatState> self(this);
    if (args_.initialChatAndKey)
        chatAndKeyText = *args_.initialChatAndKey;
    if (args_.initialChatName)
        chatNameText = *args_.initialChatName;
    update();
    // An unset option counts as false, so both end here with only the given texts filled in.
    if (!args_.prefillFromLastJoined.value_or(false))
        co_return;
    try {
        const std::optional<QString> last = co_await getSetting(QStringLiteral("last_joined_chat_uuid"));
        if (!self || !last)
            co_return;
        const std::optional<ChatRow> chat = co_await findChat(*last);
        if (!self || !chat)
            co_return;
        const QString dataDir = co_await appDataDir();
        if (!self)
            co_return;
        // chatNameText is left alone: load() takes it from initialChatName, not from the earlier
        // chat.
        chatAvatar = storedChatAvatar(*chat, dataDir);
        nameText = chat->name;
        update();
        const StoredAvatars stored = co_await loadStoredAvatars(*chat, dataDir);
        if (!self || !stored.ownRowFound)
            co_return;
        ownAvatar = stored.ownAvatar;
        update();
    } catch (...) {
        if (self)
            reportErrorLater(context, QString(), std::current_exception());
    }
}

QCoro::Task<void> JoinChatState::joinChat() {
    QPointer<JoinChatState> self(this);
    busy = true;
    update();
    try {
        const QString invitationText = chatAndKeyText.trimmed();
        // Blank text, such as three spaces, is empty after trimming and stops here; text that is
        // present but can't be read stops at the next check with its own message.
        if (invitationText.isEmpty())
            throw Failure(
                label(QStringLiteral("You forgot Chat and Key"), QStringLiteral("你忘记了 Chat and Key")),
                FailureKind::Validation);
        const std::optional<ChatAndKey> invitation = readChatAndKey(invitationText);
        if (!invitation)
            throw Failure(
                label(QStringLiteral("Chat and Key invalid"), QStringLiteral("Chat and Key 格式错误")),
                FailureKind::Validation);
        if (const QString missing = missingProfileText(); !missing.isEmpty())
            throw Failure(missing, FailureKind::Validation);
        const QString token = args_.token;
        // In reviewMode the token is dropped even if userTokenText holds one.
        const QString userToken = reviewMode ? QString() : userTokenText.trimmed();
        const ChatProfile chat = profile();
        // Only locals are used across the two waits, so the join goes on even if the page is
        // closed meanwhile.
        const QString dataDir = co_await appDataDir();
        const QString chatUuid = co_await vesk::joinChat(token, *invitation, userToken, chat, dataDir);
        if (self) {
            // busy is cleared first because the handler of finished may take this object away.
            busy = false;
            update();
            emit finished(chatUuid);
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

} // namespace vesk
