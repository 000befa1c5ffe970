// The conversation screen as the home screen's chat pane.
#pragma once

#include "chat_screen_params.h"

class QWidget;

namespace vesk {

// A conversation screen built from the home screen's values for one chat.
QWidget* createChatPane(ChatScreenParams params);

} // namespace vesk
