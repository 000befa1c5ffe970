// The create screen's state: a new Key proposed on this device, the chat's names and avatars.
#pragma once

#include "chat_form_state.h"

namespace vesk {

class CreateChatState : public ChatFormState {
    Q_OBJECT
public:
    explicit CreateChatState(QString token, QObject* parent = nullptr);

    QString keyText; // a new UUID version 4; the field shows it and cannot change it

    // "Create": checks the fields in order, then makes, uploads and stores the chat. Finishes with
    // the new ChatUUID.
    QCoro::Task<void> createChat();

private:
    QString token_;
};

} // namespace vesk
