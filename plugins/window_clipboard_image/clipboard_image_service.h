// The clipboard image reader of this plugin, made without the engine's registrar (tests use it).
#pragma once

#include "platform/clipboard_image.h"
#include "plugins/plugin_list.h"

namespace vesk::clipboard {

// A new reader of the application's clipboard; the caller owns it.
PLUGIN_EXPORT ClipboardImage* createClipboardImage();

} // namespace vesk::clipboard
