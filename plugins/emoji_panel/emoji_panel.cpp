#include "plugins/plugin_list.h"

void EmojiPanelRegisterWithRegistrar(EnginePluginRegistrarRef) {}
