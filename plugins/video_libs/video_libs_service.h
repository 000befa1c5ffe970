// The playback library service of this plugin, made without the engine's registrar (tests).
#pragma once

#include "platform/video_player.h"
#include "plugins/plugin_list.h"

namespace vesk::video {

PLUGIN_EXPORT VideoLibraries* createVideoLibraries();

} // namespace vesk::video
