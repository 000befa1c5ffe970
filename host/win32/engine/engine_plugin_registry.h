// Where plugins get the registrar through which they hand their services to the engine.
#pragma once

#include <string>

#include "toolkit/engine_api.h"

class EnginePluginRegistry {
public:
    virtual ~EnginePluginRegistry() = default;

    virtual EnginePluginRegistrarRef GetRegistrarForPlugin(const std::string& pluginName) = 0;
};
