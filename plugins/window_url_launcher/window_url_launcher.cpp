#include "url_launcher_service.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace vesk::launcher {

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

class DesktopUrlLauncher final : public UrlLauncher {
public:
    // On the desktop both modes are the default browser.
    bool launch(const QUrl& url, Mode) override {
#if defined(Q_OS_LINUX)
        return launchDesktopOpener(url);
#else
        return QDesktopServices::openUrl(url);
#endif
    }
};

} // namespace

UrlLauncher* createUrlLauncher() {
    return new DesktopUrlLauncher;
}

} // namespace vesk::launcher

void WindowUrlLauncherRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(registrar, vesk::kUrlLauncherService, vesk::launcher::createUrlLauncher(),
                                    [](void* service) { delete static_cast<vesk::UrlLauncher*>(service); });
}
