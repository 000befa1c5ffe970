// C++ ownership over the engine's plain function interface: one engine and the view it draws into.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <windows.h>

#include "engine_plugin_registry.h"
#include "engine_project.h"
#include "toolkit/engine_api.h"

class EngineInstance : public EnginePluginRegistry {
public:
    // Starts the engine; valid() tells whether that worked.
    explicit EngineInstance(const EngineProject& project);
    ~EngineInstance() override;
    EngineInstance(const EngineInstance&) = delete;
    EngineInstance& operator=(const EngineInstance&) = delete;

    bool valid() const { return engine_ != nullptr; }
    EngineRef handle() const { return engine_; }

    // Runs callback once, on the UI thread, after the next frame has been drawn.
    void SetNextFrameCallback(std::function<void()> callback);
    void ReloadSystemFonts();
    EnginePluginRegistrarRef GetRegistrarForPlugin(const std::string& pluginName) override;

private:
    static void RunNextFrameCallback(void* self);

    // The engine may keep the pointers it is given, so their storage lives as long as it does.
    EngineProject project_;
    std::vector<const char*> argumentPointers_;
    EngineRef engine_ = nullptr;
    std::function<void()> nextFrameCallback_;
};

class EngineView {
public:
    explicit EngineView(EngineViewRef view) : view_(view) {}

    HWND GetNativeWindow() const { return static_cast<HWND>(ViewGetWindowHandle(view_)); }

private:
    EngineViewRef view_;
};

class EngineViewController {
public:
    // Creates the engine and a view of width x height physical pixels. Either may be missing
    // afterwards; a line on standard error then says which.
    EngineViewController(int width, int height, const EngineProject& project);
    ~EngineViewController();
    EngineViewController(const EngineViewController&) = delete;
    EngineViewController& operator=(const EngineViewController&) = delete;

    EngineInstance* engine() const { return engine_.get(); }
    EngineView* view() const { return view_.get(); }

    // A result when the engine or one of its plugins consumed the top-level window's message.
    std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void ForceRedraw();

private:
    std::unique_ptr<EngineInstance> engine_;
    EngineViewControllerRef controller_ = nullptr;
    std::unique_ptr<EngineView> view_;
};
