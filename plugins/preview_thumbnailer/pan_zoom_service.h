// The pan-and-zoom views of this plugin, made without the engine's registrar (tests).
#pragma once

#include "platform/pan_zoom_view.h"
#include "plugins/plugin_list.h"

namespace vesk::preview {

PLUGIN_EXPORT PanZoomViews* createPanZoomViews();

} // namespace vesk::preview
