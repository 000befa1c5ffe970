// The join screen's state: the invitation, the chat's names and avatars, the optional user token.
#pragma once

#include "chat_form_state.h"

namespace vesk {

// What the join screen opens with: empty from the home's menu; a scanned invitation; or a chat link
// with its name and the avatars and Name of the chat joined last.
struct JoinChatArgs {
    QString token;
    std::optional<QString> initialChatAndKey;
    std::optional<QString> initialChatName;
    std::optional<bool> prefillFromLastJoined;
};

class JoinChatState : public ChatFormState {
    Q_OBJECT
public:
    explicit JoinChatState(JoinChatArgs args, QObject* parent = nullptr);

    QString chatAndKeyText;
    QString userTokenText;
    bool reviewMode = false; // hides the user token field, which then stays empty

    // Fills what the arguments ask for; a failing prefill step keeps what was set before it.
    QCoro::Task<void> load();
    // "Join": checks the fields in order, then joins, uploads, fetches and stores the chat.
    // Finishes with the ChatUUID.
    QCoro::Task<void> joinChat();

private:
    JoinChatArgs args_;
};

} // namespace vesk
