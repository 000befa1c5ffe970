// A TURN relay (coturn) of its own for a meeting test: 127.0.0.1 only, free ports, and the
// time-limited REST credentials checked with a shared secret, as the chat service hands them out.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace vesk::testing {

// Runs one coturn child process for the object that owns it and makes credentials which that
// process accepts. start() keeps the secret, picks ports, launches the process and probes the port
// until a connection succeeds, trying again on new ports when none does. credentials() signs with
// the secret kept by start(), and host() reports the port of the latest attempt, so both are of
// use only after start() returned true. The destructor calls stop(), so the process does not
// outlive the object.
class TurnRelay {
public:
    ~TurnRelay() { stop(); }

    static QString executable() { return QStandardPaths::findExecutable(QStringLiteral("turnserver")); }

    // Starts the relay with this secret; false with errorString() set when it does not listen.
    bool start(const QByteArray& secret) {
        secret_ = secret;
        if (executable().isEmpty()) {
            error_ = QStringLiteral("turnserver (coturn) is not installed");
            return false;
        }
        // freePort() lets go of the port before turnserver binds it, so another process can take
        // it in between. Each attempt therefore chooses both the listening port and the relay
        // block anew.
        for (int attempt = 0; attempt < 10; ++attempt) {
            port_ = freePort();
            // Relay ports: a block of 200 that another test running at the same time is unlikely to take.
            const int minPort = 20000 + int(QRandomGenerator::global()->bounded(200)) * 200;
            process_ = std::make_unique<QProcess>();
            // The relay goes with the test, also when the test crashes.
            process_->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
            // Nobody reads the output here; without a redirect QProcess would collect it in
            // memory.
            process_->setStandardOutputFile(QProcess::nullDevice());
            process_->setStandardErrorFile(QProcess::nullDevice());
            // Database, pid file and log go to this object's own folder, so relays running side by
            // side do not share them.
            const QString dir = folder_.path();
            process_->start(
                executable(),
                {QStringLiteral("-n"), QStringLiteral("--listening-ip=127.0.0.1"),
                 QStringLiteral("--relay-ip=127.0.0.1"), QStringLiteral("--listening-port=%1").arg(port_),
                 QStringLiteral("--use-auth-secret"), QStringLiteral("--static-auth-secret=") + secret,
                 QStringLiteral("--realm=vesk.test"), QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"),
                 QStringLiteral("--no-cli"), QStringLiteral("--allow-loopback-peers"),
                 QStringLiteral("--fingerprint"), QStringLiteral("--min-port=%1").arg(minPort),
                 QStringLiteral("--max-port=%1").arg(minPort + 199),
                 QStringLiteral("--userdb=") + QDir(dir).filePath(QStringLiteral("turn.db")),
                 QStringLiteral("--pidfile=") + QDir(dir).filePath(QStringLiteral("turn.pid")),
                 QStringLiteral("--log-file=") + QDir(dir).filePath(QStringLiteral("turn.log")),
                 QStringLiteral("--simple-log")});
            // A program that cannot be launched is not a matter of ports, so this returns at once
            // instead of using up the attempts.
            if (!process_->waitForStarted(5000)) {
                error_ = QStringLiteral("cannot start turnserver: %1").arg(process_->errorString());
                return false;
            }
            if (waitUntilListening())
                return true;
            // Ends the process that did not answer before the next attempt replaces process_.
            stop();
        }
        error_ = QStringLiteral("turnserver did not listen");
        return false;
    }

    void stop() {
        if (!process_)
            return;
        if (process_->state() != QProcess::NotRunning) {
            // A polite end first, with up to 5 seconds to finish, then a kill.
            process_->terminate();
            if (!process_->waitForFinished(5000)) {
                process_->kill();
                process_->waitForFinished(2000);
            }
        }
        process_.reset();
    }

    quint16 port() const { return port_; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    QString errorString() const { return error_; }

    // User name "expiry:name" and credential base64(HMAC-SHA1(secret, user name)).
    std::pair<QString, QString> credentials(const QString& name, qint64 lifetimeSeconds = 3600) const {
        // The expiry is in seconds since the epoch: at 1700000000 with the default lifetime,
        // "alice" becomes "1700003600:alice".
        const QString user =
            QStringLiteral("%1:%2").arg(QDateTime::currentSecsSinceEpoch() + lifetimeSeconds).arg(name);
        // The MAC covers the whole user name, expiry included, so a changed expiry no longer
        // matches the credential.
        const QByteArray mac =
            QMessageAuthenticationCode::hash(user.toUtf8(), secret_, QCryptographicHash::Sha1);
        return {user, QString::fromLatin1(mac.toBase64())};
    }

private:
    // Port 0 lets the system choose a TCP port; the UDP bind to the same number, made while the
    // TCP socket still holds it, shows that both protocols can use it. Otherwise another number is
    // tried. Both sockets close on return.
    static quint16 freePort() {
        for (;;) {
            QTcpServer tcp;
            if (!tcp.listen(QHostAddress::LocalHost, 0))
                continue;
            QUdpSocket udp;
            if (udp.bind(QHostAddress::LocalHost, tcp.serverPort()))
                return tcp.serverPort();
        }
    }

    bool waitUntilListening() {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            if (process_->state() == QProcess::NotRunning)
                return false;
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port_);
            // An accepted TCP connection is the sign of readiness; a refused one fails quickly,
            // hence the short sleep between probes.
            if (probe.waitForConnected(200))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    // Declared before process_, so it is destroyed after it.
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> process_;
    QByteArray secret_;
    quint16 port_ = 0;
    QString error_;
};

} // namespace vesk::testing
