#include "plugins/plugin_list.h"

void PreviewThumbnailerRegisterWithRegistrar(EnginePluginRegistrarRef) {}
