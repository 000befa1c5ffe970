/*
 * Wraps the engine's plain handles in objects that create and destroy them in a fixed order. The
 * controller first starts an engine from its own copy of the project, then creates the native
 * controller and the view on it, and stops at the first step that fails, leaving the later members
 * null. Window messages and redraws pass through to the native controller, while the next-frame
 * callback comes back from the engine through a static function that recovers the object.
 */
#include "engine_view_controller.h"

#include <iostream>

EngineInstance::EngineInstance(const EngineProject& project) : project_(project) {
    // These pointers lead into project_, the instance's own copy, so they stay valid after the
    // caller's project is gone; changing its arguments later would leave them dangling.
    for (const std::string& argument : project_.entryPointArguments())
        argumentPointers_.push_back(argument.c_str());
    EngineProjectProperties properties{};
    properties.assetsPath = project_.assetsPath().c_str();
    properties.icuDataPath = project_.icuDataPath().c_str();
    properties.moduleLibraryPath = project_.moduleLibraryPath().c_str();
    properties.argumentCount = static_cast<int>(argumentPointers_.size());
    properties.arguments = argumentPointers_.data();
    engine_ = EngineCreate(&properties);
}

EngineInstance::~EngineInstance() {
    if (engine_ != nullptr)
        EngineDestroy(engine_);
}

// There is one slot: a second call before the frame arrives replaces the first callback.
void EngineInstance::SetNextFrameCallback(std::function<void()> callback) {
    nextFrameCallback_ = std::move(callback);
    EngineSetNextFrameCallback(engine_, &EngineInstance::RunNextFrameCallback, this);
}

void EngineInstance::RunNextFrameCallback(void* self) {
    auto* instance = static_cast<EngineInstance*>(self);
    // Moved out first: the callback may set the next one.
    std::function<void()> callback = std::move(instance->nextFrameCallback_);
    // A moved-from std::function has an unspecified value, so it is emptied by hand, and before
    // the call, which may fill it again.
    instance->nextFrameCallback_ = nullptr;
    if (callback)
        callback();
}

void EngineInstance::ReloadSystemFonts() {
    EngineReloadSystemFonts(engine_);
}

EnginePluginRegistrarRef EngineInstance::GetRegistrarForPlugin(const std::string& pluginName) {
    return EngineGetPluginRegistrar(engine_, pluginName.c_str());
}

EngineViewController::EngineViewController(int width, int height, const EngineProject& project) {
    auto engine = std::make_unique<EngineInstance>(project);
    if (!engine->valid()) {
        std::cerr << "Failed to create the engine." << std::endl;
        return;
    }
    engine_ = std::move(engine);
    controller_ = EngineViewControllerCreate(width, height, engine_->handle());
    EngineViewRef view = controller_ != nullptr ? ViewControllerGetView(controller_) : nullptr;
    if (view == nullptr) {
        std::cerr << "Failed to create the engine's view." << std::endl;
        return;
    }
    view_ = std::make_unique<EngineView>(view);
}

EngineViewController::~EngineViewController() {
    // The view belongs to the engine, so it goes first.
    view_.reset();
    if (controller_ != nullptr)
        EngineViewControllerDestroy(controller_);
    // Last, because the controller was created on this engine's handle.
    engine_.reset();
}

std::optional<LRESULT> EngineViewController::HandleTopLevelWindowProc(HWND window, UINT message,
                                                                      WPARAM wparam, LPARAM lparam) {
    if (controller_ == nullptr)
        return std::nullopt;
    intptr_t result = 0;
    // The optional keeps a consumed message whose result is 0 apart from one that nobody handled.
    if (ViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam, lparam, &result) != 0)
        return static_cast<LRESULT>(result);
    return std::nullopt;
}

void EngineViewController::ForceRedraw() {
    if (controller_ != nullptr)
        ViewControllerForceRedraw(controller_);
}
