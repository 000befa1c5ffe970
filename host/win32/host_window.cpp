#include "host_window.h"

#include "plugin_registrant.h"

HostWindow::HostWindow(const EngineProject& project) : project_(project) {}

HostWindow::~HostWindow() {
    // The base destructor can no longer reach OnDestroyed of this class.
    viewController_.reset();
}

bool HostWindow::OnCreated() {
    if (!Win32Window::OnCreated())
        return false;

    const RECT frame = ClientArea();
    // One engine per process: the old one goes before the new one starts.
    viewController_.reset();
    viewController_ =
        std::make_unique<EngineViewController>(frame.right - frame.left, frame.bottom - frame.top, project_);
    if (viewController_->engine() == nullptr || viewController_->view() == nullptr)
        return false;

    RegisterAllPlugins(*viewController_->engine());
    AttachChildView(viewController_->view()->GetNativeWindow());

    // Showing the window before the engine has drawn would flash an empty frame.
    viewController_->engine()->SetNextFrameCallback([this] { ShowWindowNow(); });
    viewController_->ForceRedraw();
    return true;
}

void HostWindow::OnDestroyed() {
    viewController_.reset();
    Win32Window::OnDestroyed();
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    if (viewController_) {
        if (std::optional<LRESULT> result =
                viewController_->HandleTopLevelWindowProc(window, message, wparam, lparam))
            return *result;
    }
    if (message == WM_FONTCHANGE && viewController_ && viewController_->engine() != nullptr)
        viewController_->engine()->ReloadSystemFonts();
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}
