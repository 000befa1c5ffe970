// The thumbnail writer of this plugin, made without the engine's registrar (tests use it directly).
#pragma once

#include "platform/video_thumbnails.h"
#include "plugins/plugin_list.h"

namespace vesk::thumbnails {

// A new writer; the caller owns it. The decoding library is loaded when a thumbnail is first written.
PLUGIN_EXPORT VideoThumbnails* createFrameThumbnails();

} // namespace vesk::thumbnails
