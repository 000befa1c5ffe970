#include "link_opener.h"

#include "toolkit/binding.h"

#include <QDesktopServices>

namespace vesk {

bool openExternalUrl(const QUrl& url, UrlLauncher::Mode mode) {
    if (auto* launcher = toolkit::service<UrlLauncher>(kUrlLauncherService))
        return launcher->launch(url, mode);
    // On the desktop both modes are the default browser.
    return QDesktopServices::openUrl(url);
}

} // namespace vesk
