// The conversation screen's widget: the message list and the composer, drawn from ChatScreenState.
#pragma once

#include <QPointer>
#include <QWidget>

#include "chat_screen_state.h"

class QListWidget;

namespace vesk {

class Composer;

class ChatScreen : public QWidget {
    Q_OBJECT
public:
    ChatScreen(ChatScreenParams params, ChatServices services = ChatServices::engineDefaults(),
               QWidget* parent = nullptr);
    ~ChatScreen() override;

    ChatScreenState* state() const { return state_; }
    // The message menu's "Quote reply" and "Add to Stickers" go through it.
    Composer* composer() const { return composer_; }

private:
    void redraw();
    QWidget* buildRow(const MessageRecord& record, const std::shared_ptr<PendingMessage>& pending);
    void reportScroll();

    QPointer<ChatScreenState> state_;
    QListWidget* list_ = nullptr;
    Composer* composer_ = nullptr;
    bool redrawQueued_ = false;
    bool redrawing_ = false;
};

} // namespace vesk
