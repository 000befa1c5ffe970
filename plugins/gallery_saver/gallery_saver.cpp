#include "plugins/plugin_list.h"

void GallerySaverRegisterWithRegistrar(EnginePluginRegistrarRef) {}
