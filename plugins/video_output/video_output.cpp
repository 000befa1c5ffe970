#include "plugins/plugin_list.h"

void VideoOutputRegisterWithRegistrar(EnginePluginRegistrarRef) {}
