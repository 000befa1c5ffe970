// Opening web pages outside the app: through the platform's URL launcher when a plugin registered
// one, else through the desktop's default opener.
#pragma once

#include <QUrl>

namespace vesk {

class UrlLauncher {
public:
    enum class Mode {
        PlatformDefault,     // whatever the platform does with the URL
        ExternalApplication, // always another application (the system browser)
    };
    virtual ~UrlLauncher() = default;
    // False when nothing could open the URL.
    virtual bool launch(const QUrl& url, Mode mode) = 0;
};

// The name the launcher is registered under.
inline constexpr char kUrlLauncherService[] = "url_launcher";

// False when the URL could not be opened (no opener could be started). Never writes the URL, whose
// query may hold the session token, to any output.
bool openExternalUrl(const QUrl& url, UrlLauncher::Mode mode);

} // namespace vesk
