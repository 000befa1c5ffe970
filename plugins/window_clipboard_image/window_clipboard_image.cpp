#include "plugins/plugin_list.h"

void WindowClipboardImageRegisterWithRegistrar(EnginePluginRegistrarRef) {}
