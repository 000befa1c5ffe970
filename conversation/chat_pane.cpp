/*
 * Builds a parentless chat screen with default services for the caller.
 */
#include "chat_pane.h"

#include "chat_screen.h"

namespace vesk {

QWidget* createChatPane(ChatScreenParams params) {
    return new ChatScreen(std::move(params));
}

} // namespace vesk
