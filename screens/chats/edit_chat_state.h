// The edit screen's state: a stored chat's names and avatars, and its two ways of removal.
#pragma once

#include "chat_form_state.h"

namespace vesk {

class EditChatState : public ChatFormState {
    Q_OBJECT
public:
    EditChatState(QString token, ChatRow chat, QObject* parent = nullptr);

    const ChatRow& chat() const { return chat_; }
    bool chatAvatarChanged = false;
    bool ownAvatarChanged = false;
    std::optional<QString> localAvatar;
    bool leaving = false;

    // Fills both names and both avatars from the chat and the store.
    QCoro::Task<void> load();
    // "Update": uploads the avatars picked anew, writes the rows, finishes with the edited keys as
    // a map (HomeScreenState::chatEditMap).
    QCoro::Task<void> updateChat();
    // "Delete and leave Chat" and "Delete Chat without leaving": finish with "deleted".
    QCoro::Task<void> leaveChat();
    QCoro::Task<void> deleteChatLocally();

protected:
    void avatarPicked(AvatarSlot slot) override;

private:
    QString token_;
    ChatRow chat_;
};

} // namespace vesk
