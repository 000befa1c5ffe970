// Runs the local chat service as a child process for integration tests.
//
// Use from a test suite's CMakeLists.txt:
//     vesk_add_test(tst_something SOURCES tst_something.cpp LIBS vesk_devserver_testing ...)
// The interface target defines VESK_DEVSERVER_PATH, the path of the built devserver executable,
// and builds it before the suite. In the test:
//     #include "devserver/devserver_process.h"
//     vesk::testing::DevServerProcess server;        // a fresh temporary data directory
//     QVERIFY2(server.start(), qPrintable(server.errorString()));
//     qputenv("VESK_CONFIG", server.configPath().toUtf8());   // a client pointed at it
//     const QString token = server.signIn("alice@example.org");
// Every host listens on 127.0.0.1 on a free port; the ports come from the service's "ready" line
// and are also in vesk.conf. The destructor stops the service and removes the temporary folder.
#pragma once

#include <csignal>
#include <cstdio>
#include <memory>
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#include <sys/resource.h>
#endif

#ifndef VESK_DEVSERVER_PATH
#error "Link the target vesk_devserver_testing: it defines VESK_DEVSERVER_PATH"
#endif

namespace vesk::testing {

class DevServerProcess {
public:
    struct Ports {
        quint16 api = 0;
        quint16 file = 0;
        quint16 upload = 0;
        quint16 report = 0;
    };

    // A service on a new temporary data directory, removed when this object goes.
    DevServerProcess() : temporary_(std::make_unique<QTemporaryDir>()) { dataDir_ = temporary_->path(); }
    // A service on `dataDir`, which is kept (for tests that restart on the same state).
    explicit DevServerProcess(QString dataDir) : dataDir_(std::move(dataDir)) {}
    ~DevServerProcess() { stop(); }
    DevServerProcess(const DevServerProcess&) = delete;
    DevServerProcess& operator=(const DevServerProcess&) = delete;

    static QString executable() { return QStringLiteral(VESK_DEVSERVER_PATH); }

    // Suites sign in many accounts from one address and keep them for the whole run: the
    // sign-in limits and token expiry are off unless a suite turns them on.
    static constexpr const char* kTestDefaults[] = {
        "--codes-per-address", "0", "--codes-per-email", "0", "--guesses-per-address", "0",
        "--guesses-per-email", "0", "--token-lifetime",  "0",
    };

    // Flags added to "--data-dir DIR", the four "--…-port 0" flags and kTestDefaults, e.g.
    // {"--turn-secret", "s"}; a flag given here again wins over its test default.
    void setExtraArguments(QStringList arguments) { extraArguments_ = std::move(arguments); }

    // The service's limit of open files (its soft RLIMIT_NOFILE); 0 leaves it as inherited.
    void setOpenFileLimit(int limit) { openFileLimit_ = limit; }

    // Starts the service and waits for its ready line. Returns false with errorString() set when
    // it exits first or is not ready within `timeoutMs`. Starting again after stop() keeps the
    // data directory, so a restart sees the same accounts, chats, messages and files.
    bool start(int timeoutMs = 30000) {
        stop();
        error_.clear();
        log_.clear();
        process_ = std::make_unique<QProcess>();
        QObject::connect(process_.get(), &QProcess::readyReadStandardError, [this] { forwardLog(); });
        QStringList arguments{QStringLiteral("--data-dir"), dataDir_};
        for (const char* flag : {"--api-port", "--file-port", "--upload-port", "--report-port"})
            arguments << QString::fromLatin1(flag) << QStringLiteral("0");
        for (const char* flag : kTestDefaults)
            arguments << QString::fromLatin1(flag);
#ifdef Q_OS_LINUX
        // A test that crashes takes its service with it instead of leaving it running.
        process_->setChildProcessModifier([limit = openFileLimit_] {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            rlimit files{};
            if (limit > 0 && getrlimit(RLIMIT_NOFILE, &files) == 0) {
                files.rlim_cur = rlim_t(limit);
                setrlimit(RLIMIT_NOFILE, &files);
            }
        });
#endif
        process_->start(executable(), arguments + extraArguments_);
        if (!process_->waitForStarted(timeoutMs)) {
            error_ = QStringLiteral("cannot start %1: %2").arg(executable(), process_->errorString());
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        QByteArray output;
        while (clock.elapsed() < timeoutMs) {
            if (process_->canReadLine() || process_->waitForReadyRead(100)) {
                while (process_->canReadLine()) {
                    const QByteArray line = process_->readLine().trimmed();
                    if (line.startsWith("ready ") && parseReady(line))
                        return true;
                }
            }
            if (process_->state() == QProcess::NotRunning) {
                forwardLog();
                error_ = QStringLiteral("devserver exited with code %1 before it was ready: %2")
                             .arg(process_->exitCode())
                             .arg(QString::fromUtf8(log_.trimmed()));
                return false;
            }
        }
        error_ = QStringLiteral("devserver was not ready within %1 ms").arg(timeoutMs);
        stop();
        return false;
    }

    // Ends the service with SIGTERM (SIGKILL after 10 s) and waits for it.
    void stop() {
        if (!process_)
            return;
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(10000)) {
                process_->kill();
                process_->waitForFinished(5000);
            }
        }
        forwardLog();
        process_.reset();
    }

    // Ends the service at once, as a crash would.
    void kill() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

    bool isRunning() const {
        return process_ && process_->state() == QProcess::Running;
    }
    qint64 pid() const {
        return process_ ? process_->processId() : 0;
    }
    QString errorString() const {
        return error_;
    }
    // What the service wrote to its standard error so far (also forwarded to this process's).
    QByteArray log() const {
        return log_;
    }

    QString dataDir() const {
        return dataDir_;
    }
    QString configPath() const {
        return QDir(dataDir_).filePath(QStringLiteral("vesk.conf"));
    }
    QString caPath() const {
        return QDir(dataDir_).filePath(QStringLiteral("ca.pem"));
    }
    QString codesPath() const {
        return QDir(dataDir_).filePath(QStringLiteral("codes.txt"));
    }
    Ports ports() const {
        return ports_;
    }
    QString apiHost() const {
        return host(ports_.api);
    }
    QString fileHost() const {
        return host(ports_.file);
    }
    QString uploadHost() const {
        return host(ports_.upload);
    }
    QString reportHost() const {
        return host(ports_.report);
    }

    // TLS settings that trust the service's CA (and the system's), verification on.
    QSslConfiguration sslConfiguration() const {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(caPath()));
        return tls;
    }

    // The newest sign-in code that the service wrote for `address`, or an empty text.
    QString latestCode(const QString& address) const {
        QFile file(codesPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QString code;
        const QByteArray prefix = address.toUtf8() + ' ';
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith(prefix))
                code = QString::fromUtf8(line.mid(prefix.size()).trimmed());
        return code;
    }

    // The secret of the admin endpoint, from the data directory unless given as a flag.
    QString adminSecret() const {
        const qsizetype flag = extraArguments_.indexOf(QStringLiteral("--admin-secret"));
        if (flag >= 0 && flag + 1 < extraArguments_.size())
            return extraArguments_[flag + 1];
        QFile file(QDir(dataDir_).filePath(QStringLiteral("admin-secret")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().trimmed()) : QString();
    }

    // Signs `address` in through SigninSendCode, the code file and Signin; returns the account
    // token, or an empty text with `error` set.
    QString signIn(const QString& address, QString* error = nullptr) const {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("Email"), QString::fromLatin1(QUrl::toPercentEncoding(address)));
        const auto [sendStatus, codeToken] = get(QStringLiteral("SigninSendCode"), query);
        if (sendStatus != 200) {
            if (error)
                *error =
                    QStringLiteral("SigninSendCode: %1 %2").arg(sendStatus).arg(QString::fromUtf8(codeToken));
            return {};
        }
        query.addQueryItem(QStringLiteral("Code"), latestCode(address));
        query.addQueryItem(QStringLiteral("CodeToken"), QString::fromUtf8(codeToken));
        const auto [status, token] = get(QStringLiteral("Signin"), query);
        if (status != 200) {
            if (error)
                *error = QStringLiteral("Signin: %1 %2").arg(status).arg(QString::fromUtf8(token));
            return {};
        }
        return QString::fromUtf8(token);
    }

    // Writes a bot frame ("ACTION:" and {"Action", "MessageUUID", "AvatarUUID"}) into a chat
    // and relays it to the members' connected devices, as the service's admin would. Returns
    // the frame's JSON text, or an empty text with `error` set.
    QByteArray injectBotAction(const QString& chatUuid, const QString& action,
                               const QString& messageUuid = {}, const QString& avatarUuid = {},
                               QString* error = nullptr) const {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("ChatUUID"), chatUuid},
                                                          {QStringLiteral("Action"), action},
                                                          {QStringLiteral("MessageUUID"), messageUuid},
                                                          {QStringLiteral("AvatarUUID"), avatarUuid}})
                                    .toJson(QJsonDocument::Compact);
        QNetworkRequest request(QUrl(QStringLiteral("https://%1/qo/admin/BotAction").arg(apiHost())));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("X-Admin-Secret", adminSecret().toUtf8());
        const auto [status, reply] = send(request, body);
        if (status != 200) {
            if (error)
                *error = QStringLiteral("BotAction: %1 %2").arg(status).arg(QString::fromUtf8(reply));
            return {};
        }
        return reply;
    }

private:
    static QString host(quint16 port) {
        return QStringLiteral("127.0.0.1:%1").arg(port);
    }

    bool parseReady(const QByteArray& line) {
        Ports ports;
        for (const QByteArray& field : line.split(' ')) {
            const qsizetype equals = field.indexOf('=');
            const QByteArray name = field.left(equals);
            const quint16 value = quint16(field.mid(equals + 1).toUInt());
            if (name == "api")
                ports.api = value;
            else if (name == "file")
                ports.file = value;
            else if (name == "upload")
                ports.upload = value;
            else if (name == "report")
                ports.report = value;
        }
        if (!ports.api || !ports.file || !ports.upload || !ports.report)
            return false;
        ports_ = ports;
        return true;
    }

    void forwardLog() {
        if (!process_)
            return;
        const QByteArray bytes = process_->readAllStandardError();
        if (bytes.isEmpty())
            return;
        fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        log_ += bytes;
    }

    std::pair<int, QByteArray> get(const QString& verb, const QUrlQuery& query) const {
        QUrl url(QStringLiteral("https://%1/qo/http/%2").arg(apiHost(), verb));
        url.setQuery(query);
        return send(QNetworkRequest(url), QByteArray());
    }

    // GET without a body, POST with one.
    std::pair<int, QByteArray> send(QNetworkRequest request, const QByteArray& body) const {
        request.setSslConfiguration(sslConfiguration());
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("vesk"));
        request.setTransferTimeout(10000);
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(body.isNull() ? network.get(request)
                                                           : network.post(request, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    }

    std::unique_ptr<QTemporaryDir> temporary_;
    QString dataDir_;
    QStringList extraArguments_;
    int openFileLimit_ = 0;
    std::unique_ptr<QProcess> process_;
    Ports ports_;
    QString error_;
    QByteArray log_;
};

} // namespace vesk::testing
