// The conversation screen as the home screen's chat pane.
#pragma once

#include "screens/home/home_pages.h"

class QWidget;

namespace vesk {

// A conversation screen built from the home screen's values for one chat.
QWidget* createChatPane(ChatPaneArgs args);

} // namespace vesk
