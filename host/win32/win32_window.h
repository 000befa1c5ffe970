// A DPI-aware top-level window that hosts one child view and forwards its messages to a subclass.
#pragma once

#include <string>

#include <windows.h>

inline constexpr wchar_t kHostWindowClassName[] = L"VeskHostWindow";

class Win32Window {
public:
    struct Point {
        unsigned x;
        unsigned y;
    };
    struct Size {
        unsigned width;
        unsigned height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // Creates the window hidden, with origin and size in logical pixels scaled to the DPI of the
    // monitor at origin. False when the window or what OnCreated sets up cannot be created.
    bool CreateTopLevel(const std::wstring& title, const Point& origin, const Size& size);
    void DestroyTopLevel();

    RECT ClientArea() const;
    HWND handle() const { return hwnd_; }

    // Embeds child so that it fills the client area and has the keyboard focus.
    void AttachChildView(HWND child);
    void SetQuitWhenClosed(bool quitWhenClosed) { quitWhenClosed_ = quitWhenClosed; }
    void ShowWindowNow();

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    // Called once the window exists; false makes CreateTopLevel fail.
    virtual bool OnCreated();
    virtual void OnDestroyed();

private:
    static LRESULT CALLBACK StaticWindowProc(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam) noexcept;
    static Win32Window* FromHandle(HWND window);
    static void RegisterWindowClass();

    HWND hwnd_ = nullptr;
    HWND childView_ = nullptr;
    bool quitWhenClosed_ = false;

    static inline int activeWindowCount_ = 0;
    static inline bool windowClassRegistered_ = false;
};
