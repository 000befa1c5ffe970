// Screen and window capture talk to the X server through Xlib, whose default error handler ends
// the process, for example when a shared window is closed. The guard replaces it for good.
#pragma once

namespace vesk::rtc {

void installX11ErrorGuard();

// Whether the X window exists (on the display that $DISPLAY names).
bool x11WindowExists(unsigned long window);

} // namespace vesk::rtc
