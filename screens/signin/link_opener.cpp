#include "link_opener.h"

#include "toolkit/binding.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace vesk {

namespace {

#if defined(Q_OS_LINUX)
// The desktop's opener, started on its own with its output discarded. Product page addresses carry
// the session token in their query: Qt's own opener and the openers it starts write the whole
// address to standard error when no browser takes it, so neither may see one.
bool launchDesktopOpener(const QUrl& url) {
    struct Opener {
        const char* program;
        QStringList arguments;
    };
    const QString address = QString::fromUtf8(url.toEncoded());
    const Opener openers[] = {{"xdg-open", {address}}, {"gio", {QStringLiteral("open"), address}}};
    for (const Opener& opener : openers) {
        const QString program = QStandardPaths::findExecutable(QString::fromLatin1(opener.program));
        if (program.isEmpty())
            continue;
        QProcess process;
        process.setProgram(program);
        process.setArguments(opener.arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    }
    return false;
}
#endif

} // namespace

bool openExternalUrl(const QUrl& url, UrlLauncher::Mode mode) {
    if (auto* launcher = toolkit::service<UrlLauncher>(kUrlLauncherService))
        return launcher->launch(url, mode);
        // On the desktop both modes are the default browser.
#if defined(Q_OS_LINUX)
    return launchDesktopOpener(url);
#else
    return QDesktopServices::openUrl(url);
#endif
}

} // namespace vesk
