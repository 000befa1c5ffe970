#include "plugins/plugin_list.h"

void OpenFileDialogRegisterWithRegistrar(EnginePluginRegistrarRef) {}
