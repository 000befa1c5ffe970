/*
 * Creates a top-level window scaled to its monitor and routes its messages to the object that owns
 * it. CreateTopLevel hands the object to CreateWindowExW, WM_NCCREATE stores it in the window's
 * user data, and from then on StaticWindowProc finds it there and calls the virtual HandleMessage.
 * Closing by the user and destruction by the program meet in DestroyTopLevel. The instances share
 * one window class, registered on first use and dropped when no instance is left.
 */
#include "win32_window.h"

#include "resources/resource.h"
#include "system_theme.h"
#include "toolkit/engine_api.h"

namespace {

using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);

// Scales the title bar and borders with the monitor's DPI. Looked up at run time because older
// User32 versions do not have it.
void EnableNonClientDpiScalingIfAvailable(HWND window) {
    HMODULE user32 = LoadLibraryW(L"User32.dll");
    if (user32 == nullptr)
        return;
    if (FARPROC address = GetProcAddress(user32, "EnableNonClientDpiScaling")) {
        // Through void(*)() so that the compiler accepts the change of signature.
        auto enable =
            reinterpret_cast<EnableNonClientDpiScalingFunction>(reinterpret_cast<void (*)()>(address));
        enable(window);
    }
    FreeLibrary(user32);
}

// Rounds toward zero: 10 at a scale of 1.25 gives 12.
int Scale(unsigned logical, double scale) {
    return static_cast<int>(logical * scale);
}

} // namespace

Win32Window::Win32Window() {
    ++activeWindowCount_;
}

Win32Window::~Win32Window() {
    // Counted down first, so that the last instance finds 0 in DestroyTopLevel and unregisters the
    // class.
    --activeWindowCount_;
    DestroyTopLevel();
}

void Win32Window::RegisterWindowClass() {
    if (windowClassRegistered_)
        return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = &Win32Window::StaticWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(IDI_APP_ICON));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // Without a background brush Windows does not erase the client area, which the child view
    // covers anyway.
    windowClass.hbrBackground = nullptr;
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kHostWindowClassName;
    RegisterClassW(&windowClass);
    windowClassRegistered_ = true;
}

bool Win32Window::CreateTopLevel(const std::wstring& title, const Point& origin, const Size& size) {
    DestroyTopLevel();
    RegisterWindowClass();

    const POINT target{static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
    HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
    // 96 DPI is a scale of 1: on a 144 DPI monitor the scale is 1.5 and a width of 1280 becomes
    // 1920.
    const double scale = EngineGetDpiForMonitor(monitor) / 96.0;

    // Without WS_VISIBLE the window stays hidden until ShowWindowNow. WM_NCCREATE has already set
    // hwnd_ when this returns, so OnCreated can use it.
    HWND window =
        CreateWindowExW(0, kHostWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, Scale(origin.x, scale),
                        Scale(origin.y, scale), Scale(size.width, scale), Scale(size.height, scale), nullptr,
                        nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr)
        return false;
    ApplySystemTheme(window);
    return OnCreated();
}

void Win32Window::DestroyTopLevel() {
    // Can run twice for one window, since DestroyWindow sends WM_DESTROY, which comes back here,
    // and also runs when there is no window yet. Overrides must tolerate both.
    OnDestroyed();
    if (hwnd_ != nullptr) {
        DestroyWindow(hwnd_);
        hwnd_ = nullptr;
    }
    // Counts objects, not open windows: after a window closes, the class stays registered while
    // its object lives.
    if (activeWindowCount_ == 0) {
        UnregisterClassW(kHostWindowClassName, GetModuleHandleW(nullptr));
        windowClassRegistered_ = false;
    }
}

RECT Win32Window::ClientArea() const {
    RECT area{};
    if (hwnd_ != nullptr)
        GetClientRect(hwnd_, &area);
    return area;
}

void Win32Window::AttachChildView(HWND child) {
    // Remembered so that WM_SIZE can refit it and WM_ACTIVATE can give it the focus back.
    childView_ = child;
    SetParent(child, hwnd_);
    const RECT area = ClientArea();
    MoveWindow(child, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    SetFocus(child);
}

void Win32Window::ShowWindowNow() {
    ShowWindow(hwnd_, SW_SHOWNORMAL);
}

bool Win32Window::OnCreated() {
    return true;
}

void Win32Window::OnDestroyed() {}

Win32Window* Win32Window::FromHandle(HWND window) {
    return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::StaticWindowProc(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) noexcept {
    if (message == WM_NCCREATE) {
        const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Has an effect only while WM_NCCREATE is being handled.
        EnableNonClientDpiScalingIfAvailable(window);
        // Set here, because messages such as WM_CREATE reach HandleMessage before CreateWindowExW
        // returns.
        self->hwnd_ = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    // Messages before WM_NCCREATE have no object to go to yet.
    if (Win32Window* self = FromHandle(window))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
    switch (message) {
    case WM_DESTROY:
        // Cleared first: the window is already being destroyed, and DestroyTopLevel must not call
        // DestroyWindow on it again.
        hwnd_ = nullptr;
        DestroyTopLevel();
        if (quitWhenClosed_)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // Windows proposes a rectangle for the new DPI; the change of size then sends WM_SIZE,
        // which refits the child.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (childView_ != nullptr) {
            const RECT area = ClientArea();
            MoveWindow(childView_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (childView_ != nullptr)
            SetFocus(childView_);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        ApplySystemTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}
