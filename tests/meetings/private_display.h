// A private X server for a test, optionally with a window manager, made the test's $DISPLAY until
// it goes.
#pragma once

#include <csignal>
#include <sys/prctl.h>

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <memory>

namespace vesk::test {

// Owns both child processes and the DISPLAY change, so the object must outlive every X client the
// test starts.
class PrivateDisplay {
public:
    // An empty errorString() after start() means the display is up.
    bool start(const QString& size = QStringLiteral("640x480x24"), bool windowManager = false) {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            return fail(QStringLiteral("Xvfb is not installed"));
        // Runs in the child before exec: the kernel kills the server if the test dies without
        // reaching the destructor.
        server_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // With -displayfd 1 the server picks a free display number itself and writes it to stdout,
        // which QProcess captures.
        server_.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                             QStringLiteral("0"), size, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server_.waitForReadyRead(10000))
            return fail(QStringLiteral("Xvfb did not start"));
        // The server prints a bare number and newline, so "99\n" becomes ":99".
        display_ = ":" + server_.readLine().trimmed();
        previous_ = qgetenv("DISPLAY");
        // Must precede the window manager's start, since that child inherits this environment to
        // find the server.
        qputenv("DISPLAY", display_);
        return !windowManager || startWindowManager();
    }

    bool startWindowManager() {
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (openbox.isEmpty())
            return fail(QStringLiteral("openbox is not installed"));
        manager_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        manager_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        manager_.start(openbox, {QStringLiteral("--sm-disable")});
        return manager_.waitForStarted(5000) || fail(QStringLiteral("openbox did not start"));
    }

    ~PrivateDisplay() {
        // The manager goes first because it is a client of the server.
        for (QProcess* process : {&manager_, &server_}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(5000);
            }
        }
        // An empty display_ means start() never touched DISPLAY, so there is nothing to restore.
        if (!display_.isEmpty())
            qputenv("DISPLAY", previous_);
    }

    QByteArray display() const { return display_; }
    QString errorString() const { return error_; }

private:
    // Always returns false, so callers can record the reason and fail in one expression.
    bool fail(const QString& text) {
        error_ = text;
        return false;
    }

    QProcess server_;
    QProcess manager_;
    QByteArray display_;
    QByteArray previous_;
    QString error_;
};

} // namespace vesk::test
