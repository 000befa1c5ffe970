/*
 * Forwards external links to whichever launcher is registered at the time of the call.
 */
#include "platform/url_launcher.h"

#include "toolkit/binding.h"

namespace vesk {

bool openExternalUrl(const QUrl& url, UrlLauncher::Mode mode) {
    auto* launcher = toolkit::service<UrlLauncher>(kUrlLauncherService);
    return launcher && launcher->launch(url, mode);
}

} // namespace vesk
