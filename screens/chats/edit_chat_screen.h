// "Edit Chat": the names and avatars of a stored chat, and its removal. Pops with the edited keys
// as a map, or with "deleted".
#pragma once

#include "edit_chat_state.h"
#include "profile_cards.h"

#include <memory>
#include <QWidget>

class QPushButton;

namespace vesk {

class BusyRing;

class EditChatScreen : public QWidget {
    Q_OBJECT
public:
    EditChatScreen(QString token, ChatRow chat, QWidget* parent = nullptr);
    ~EditChatScreen() override;
    EditChatState* state() const { return state_; }

private:
    void redraw();

    EditChatState* state_;
    PageBar* bar_;
    std::unique_ptr<ProfileCards> cards_;
    QPushButton* update_;
    BusyRing* updateBusy_;
    QPushButton* leave_;
    BusyRing* leaveBusy_;
    QPushButton* deleteLocally_;
};

} // namespace vesk
