// The video players of this plugin, made without the engine's registrar (tests).
#pragma once

#include "platform/video_player.h"
#include "plugins/plugin_list.h"

#include <span>

namespace vesk::video {

// Players on the playback library that `libraries` loads; it must outlive the output.
PLUGIN_EXPORT VideoOutput* createVideoOutput(VideoLibraries* libraries);

// The options every player is made with: no network, no scripts, no configuration or other files
// read beside the one opened.
struct PlayerOption {
    const char* name;
    const char* value;
};
PLUGIN_EXPORT std::span<const PlayerOption> hardenedPlayerOptions();

} // namespace vesk::video
