// "Create Chat": a new chat with a Key made on this device. Pops with the new ChatUUID.
#pragma once

#include "create_chat_state.h"
#include "profile_cards.h"

#include <memory>
#include <QWidget>

class QPushButton;

namespace vesk {

class BusyRing;

class CreateChatScreen : public QWidget {
    Q_OBJECT
public:
    explicit CreateChatScreen(QString token, QWidget* parent = nullptr);
    ~CreateChatScreen() override;
    CreateChatState* state() const { return state_; }

private:
    void redraw();

    CreateChatState* state_;
    PageBar* bar_;
    LabelledField key_;
    QLabel* keyNote_;
    std::unique_ptr<ProfileCards> cards_;
    QPushButton* create_;
    BusyRing* busy_;
};

} // namespace vesk
