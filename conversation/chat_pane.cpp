#include "chat_pane.h"

#include "chat_screen.h"

namespace vesk {

QWidget* createChatPane(ChatPaneArgs args) {
    return new ChatScreen(std::move(args));
}

} // namespace vesk
