// The local vesk chat service. "devserver --data-dir DIR [flags]" runs it; "devserver bot-action
// ..." asks a running one to write a bot frame.
#include "bot_action_command.h"
#include "options.h"
#include "server.h"

#include <csignal>
#include <cstdio>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that the database closes cleanly.
void quitOnSignals(QCoreApplication& app) {
    if (pipe(signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == u"bot-action")
        return vesk::devserver::runBotActionCommand(arguments.mid(1));

    QString error;
    bool helpShown = false;
    const auto options = vesk::devserver::parseOptions(arguments, &error, &helpShown);
    if (!options) {
        if (helpShown) {
            printf("%s", qPrintable(error));
            return 0;
        }
        fprintf(stderr, "devserver: %s\n", qPrintable(error));
        return 2;
    }
    // A client that vanishes mid-write must not end the service.
    signal(SIGPIPE, SIG_IGN);
    quitOnSignals(app);

    vesk::devserver::DevServer server(*options);
    if (!server.start(&error)) {
        fprintf(stderr, "devserver: %s\n", qPrintable(error));
        return 1;
    }
    const auto ports = server.ports();
    fprintf(stderr, "devserver: serving %s\n", qPrintable(options->dataDir));
    printf("ready api=%u file=%u upload=%u report=%u\n", ports.api, ports.file, ports.upload, ports.report);
    fflush(stdout);
    return app.exec();
}
