#include "x11_guard.h"

#include <QDebug>

// Xlib's macros (Status, Bool) break Qt headers included after it.
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

namespace vesk::rtc {

namespace {

std::atomic<int> reported{0};

int ignoreXError(Display*, XErrorEvent* event) {
    // The capture that caused it fails on its own (its source posts an error); say so once.
    if (reported.fetch_add(1) == 0)
        qWarning().noquote() << "X error" << int(event->error_code) << "on request"
                             << int(event->request_code) << "during capture (ignored)";
    return 0;
}

} // namespace

void installX11ErrorGuard() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(ignoreXError); });
}

bool x11WindowExists(unsigned long window) {
    installX11ErrorGuard();
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XWindowAttributes attributes{};
    const bool exists = XGetWindowAttributes(display, Window(window), &attributes) != 0;
    XCloseDisplay(display);
    return exists;
}

} // namespace vesk::rtc
