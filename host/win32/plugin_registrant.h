// Hands every plugin library its registrar.
#pragma once

#include "engine/engine_plugin_registry.h"

// Registers the ten plugin libraries, in the alphabetical order of their registrar names.
void RegisterAllPlugins(EnginePluginRegistry& registry);
