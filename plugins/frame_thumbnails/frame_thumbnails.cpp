#include "plugins/plugin_list.h"

void FrameThumbnailsRegisterWithRegistrar(EnginePluginRegistrarRef) {}
