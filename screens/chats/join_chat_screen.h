// "Join Chat": becomes a member of a chat that someone shared. Pops with the joined ChatUUID.
#pragma once

#include "join_chat_state.h"
#include "profile_cards.h"

#include <memory>
#include <QWidget>

class QPushButton;

namespace vesk {

class BusyRing;

class JoinChatScreen : public QWidget {
    Q_OBJECT
public:
    explicit JoinChatScreen(JoinChatArgs args, QWidget* parent = nullptr);
    ~JoinChatScreen() override;
    JoinChatState* state() const { return state_; }

private:
    void redraw();

    JoinChatState* state_;
    PageBar* bar_;
    LabelledField chatAndKey_;
    QLabel* chatAndKeyNote_;
    std::unique_ptr<ProfileCards> cards_;
    QWidget* userTokenCard_;
    LabelledField userToken_;
    QLabel* userTokenNote_;
    QPushButton* join_;
    BusyRing* busy_;
};

// The join screen as a page: empty from the home's menu; with `initialChatAndKey` from a scanned
// invitation; from a chat link with `initialChatAndKey` (ChatUUID ":" Key), `initialChatName` and
// `prefillFromLastJoined` = true. Push it on the navigator; it pops with the ChatUUID (a QString)
// once the chat is stored, or with nothing when the user goes back.
QWidget* createJoinChatScreen(const QString& token, std::optional<QString> initialChatAndKey = std::nullopt,
                              std::optional<QString> initialChatName = std::nullopt,
                              std::optional<bool> prefillFromLastJoined = std::nullopt);

} // namespace vesk
