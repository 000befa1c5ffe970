// Platform service: keeps the display from going to sleep while a meeting runs.
#pragma once

#include <QDBusConnection>

#include <memory>

namespace vesk {

inline constexpr char KeepAwakeService[] = "keep_awake";

class KeepAwake {
public:
    virtual ~KeepAwake() = default;
    // Asks the desktop to keep the display on; a second call keeps the one request.
    virtual void enable() = 0;
    // Lets the display sleep again.
    virtual void disable() = 0;
    virtual bool enabled() const = 0;
};

// The registered service (tests register fakes), else the built-in one on the session bus.
KeepAwake& keepAwake();

// The freedesktop screensaver's Inhibit and UnInhibit on this bus; without a connected bus, or
// without a screensaver on it, asking changes nothing.
std::unique_ptr<KeepAwake> makeScreenSaverInhibitor(QDBusConnection bus);

} // namespace vesk
