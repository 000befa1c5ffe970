// The program's one window: hosts the engine's view and shows itself once the view has drawn.
#pragma once

#include <memory>

#include "engine/engine_project.h"
#include "engine/engine_view_controller.h"
#include "win32_window.h"

class HostWindow : public Win32Window {
public:
    explicit HostWindow(const EngineProject& project);
    ~HostWindow() override;

protected:
    bool OnCreated() override;
    void OnDestroyed() override;
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;

private:
    EngineProject project_;
    std::unique_ptr<EngineViewController> viewController_;
};
