#include "plugins/plugin_list.h"

void VideoLibsRegisterWithRegistrar(EnginePluginRegistrarRef) {}
