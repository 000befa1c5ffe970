// The URL launcher of this plugin, made without the engine's registrar (tests use it directly).
#pragma once

#include "platform/url_launcher.h"
#include "plugins/plugin_list.h"

namespace vesk::launcher {

// A new launcher; the caller owns it.
PLUGIN_EXPORT UrlLauncher* createUrlLauncher();

} // namespace vesk::launcher
