// Platform service: opening web pages outside the app.
#pragma once

#include <QUrl>

namespace vesk {

inline constexpr char kUrlLauncherService[] = "url_launcher";

class UrlLauncher {
public:
    enum class Mode {
        PlatformDefault,     // whatever the platform does with the URL
        ExternalApplication, // always another application (the system browser)
    };
    virtual ~UrlLauncher() = default;
    // False when nothing could open the URL. Never writes the URL, whose query may hold the
    // session token, to any output.
    virtual bool launch(const QUrl& url, Mode mode) = 0;
};

// Through the registered launcher; false when none is registered or it could not open the URL.
bool openExternalUrl(const QUrl& url, UrlLauncher::Mode mode);

} // namespace vesk
