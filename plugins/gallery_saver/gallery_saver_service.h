// The Downloads saver of this plugin, made without the engine's registrar (tests).
#pragma once

#include "platform/gallery_saver.h"
#include "plugins/plugin_list.h"

namespace vesk::gallery {

// Saves into `folder`, or the system's Downloads folder when it is empty.
PLUGIN_EXPORT GallerySaver* createGallerySaver(const QString& folder = QString());

} // namespace vesk::gallery
