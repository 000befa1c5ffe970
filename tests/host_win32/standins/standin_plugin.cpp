// One plugin library; built ten times, once per registrar name, with STANDIN_PLUGIN_NAME and
// STANDIN_REGISTER_FUNCTION set.
#include "plugin_list.h"
#include "standin_log.h"

namespace {

struct Service {
    const char* plugin = STANDIN_PLUGIN_NAME;
};

} // namespace

void STANDIN_REGISTER_FUNCTION(EnginePluginRegistrarRef registrar) {
    const char* registrarName = registrar != nullptr ? EnginePluginRegistrarName(registrar) : "(none)";
    standin::Log(std::string("plugin ") + STANDIN_PLUGIN_NAME + " registered with registrar " +
                 registrarName);
    EnginePluginRegistrarSetService(registrar, STANDIN_PLUGIN_NAME, new Service,
                                    [](void* service) { delete static_cast<Service*>(service); });
}
