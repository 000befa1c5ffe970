// The emoji data of this plugin, made without the engine's registrar (tests use it directly).
#pragma once

#include "platform/emoji_data.h"
#include "plugins/plugin_list.h"

namespace vesk::emoji {

// A new table; the caller owns it. Its texts are decoded on the first call.
PLUGIN_EXPORT EmojiData* createEmojiData();

} // namespace vesk::emoji
