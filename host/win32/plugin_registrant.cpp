#include "plugin_registrant.h"

#include "plugin_list.h"

void RegisterAllPlugins(EnginePluginRegistry& registry) {
    // The libraries are linked at load time: a missing one stops the program before it starts.
#define VESK_REGISTER_PLUGIN(registrarName, registerFunction)                                                \
    registerFunction(registry.GetRegistrarForPlugin(registrarName));
    VESK_PLUGIN_TABLE(VESK_REGISTER_PLUGIN)
#undef VESK_REGISTER_PLUGIN
}
