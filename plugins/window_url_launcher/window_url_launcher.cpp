#include "plugins/plugin_list.h"

void WindowUrlLauncherRegisterWithRegistrar(EnginePluginRegistrarRef) {}
