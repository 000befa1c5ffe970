#include "plugins/plugin_list.h"

void RtcPeerRegisterWithRegistrar(EnginePluginRegistrarRef) {}
