// A session bus of the test's own, for stand-in desktop services. It ends with the test, also
// when the test crashes.
#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

namespace vesk::test {

class PrivateSessionBus {
public:
    ~PrivateSessionBus() { stop(); }

    static bool available() {
        return !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty();
    }

    // Starts the bus and gives its address; empty when it did not start.
    QString start(int timeoutMs = 5000) {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return {};
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        if (!process_.waitForStarted(timeoutMs))
            return {};
        while (!process_.canReadLine() && process_.waitForReadyRead(timeoutMs)) {
        }
        return QString::fromUtf8(process_.readLine().trimmed());
    }

    void stop() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished();
    }

private:
    QProcess process_;
};

} // namespace vesk::test
