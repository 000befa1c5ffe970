#include "options.h"

#include <QCommandLineParser>

namespace vesk::devserver {

namespace {

bool parsePort(const QString& text, quint16* port) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

std::optional<Options> parseOptions(const QStringList& arguments, QString* error, bool* helpShown) {
    *helpShown = false;
    Options options;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The local vesk chat service: API verbs, node and room sockets, file, upload and report hosts "
        "over TLS on 127.0.0.1. Once listening it writes DIR/ca.pem and DIR/vesk.conf, prints "
        "\"ready api=N file=N upload=N report=N\" and appends sign-in codes to DIR/codes.txt."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                     QStringLiteral("Folder of the service's state."), QStringLiteral("DIR"));
    const auto port = [](const char* name, const char* what, quint16 value) {
        return QCommandLineOption(QString::fromLatin1(name),
                                  QStringLiteral("Port of the %1 (0 picks a free one; default %2).")
                                      .arg(QLatin1String(what))
                                      .arg(value),
                                  QStringLiteral("PORT"));
    };
    const QCommandLineOption apiPort = port("api-port", "API host", options.apiPort);
    const QCommandLineOption filePort = port("file-port", "file host", options.filePort);
    const QCommandLineOption uploadPort = port("upload-port", "upload host", options.uploadPort);
    const QCommandLineOption reportPort = port("report-port", "report host", options.reportPort);
    const QCommandLineOption turnHost(QStringLiteral("turn-host"), QStringLiteral("TURN host for clients."),
                                      QStringLiteral("HOST"));
    const QCommandLineOption turnPort(QStringLiteral("turn-port"),
                                      QStringLiteral("TURN port (default 3478)."), QStringLiteral("PORT"));
    const QCommandLineOption stunHost(QStringLiteral("stun-host"),
                                      QStringLiteral("STUN host (default: TURN host)."),
                                      QStringLiteral("HOST"));
    const QCommandLineOption stunPort(QStringLiteral("stun-port"),
                                      QStringLiteral("STUN port (default: TURN port)."),
                                      QStringLiteral("PORT"));
    const QCommandLineOption turnSecret(
        QStringLiteral("turn-secret"),
        QStringLiteral("Shared secret of the TURN relay (default: DIR/turn-secret)."),
        QStringLiteral("SECRET"));
    const QCommandLineOption turnTtl(
        QStringLiteral("turn-ttl"),
        QStringLiteral("Lifetime of TURN credentials in seconds (default 86400)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption noCode(QStringLiteral("no-code-email-domain"),
                                    QStringLiteral("Addresses of this domain sign in without a code (default "
                                                   "vesk.test; empty turns it off)."),
                                    QStringLiteral("DOMAIN"));
    const QCommandLineOption adminSecret(
        QStringLiteral("admin-secret"),
        QStringLiteral("Secret of the admin endpoint (default: DIR/admin-secret)."),
        QStringLiteral("SECRET"));
    const QCommandLineOption maxUpload(QStringLiteral("max-upload-bytes"),
                                       QStringLiteral("Largest accepted upload (default 4 GiB)."),
                                       QStringLiteral("BYTES"));
    const QCommandLineOption website(QStringLiteral("website-host"),
                                     QStringLiteral("WebsiteHost for clients (default: the API host)."),
                                     QStringLiteral("HOST"));
    const QCommandLineOption licences(QStringLiteral("licences-url"),
                                      QStringLiteral("OpenSourceLicencesUrl for clients."),
                                      QStringLiteral("URL"));
    parser.addOptions({help, dataDir, apiPort, filePort, uploadPort, reportPort, turnHost, turnPort, stunHost,
                       stunPort, turnSecret, turnTtl, noCode, adminSecret, maxUpload, website, licences});

    if (!parser.parse(QStringList{QStringLiteral("devserver")} + arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(help)) {
        *helpShown = true;
        *error = parser.helpText();
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    options.dataDir = parser.value(dataDir);
    if (options.dataDir.isEmpty()) {
        *error = QStringLiteral("--data-dir is required");
        return std::nullopt;
    }
    const std::pair<const QCommandLineOption*, quint16*> ports[] = {
        {&apiPort, &options.apiPort},       {&filePort, &options.filePort},
        {&uploadPort, &options.uploadPort}, {&reportPort, &options.reportPort},
        {&turnPort, &options.turnPort},     {&stunPort, &options.stunPort},
    };
    for (const auto& [option, value] : ports) {
        if (parser.isSet(*option) && !parsePort(parser.value(*option), value)) {
            *error = QStringLiteral("--%1 takes a port number").arg(option->names().first());
            return std::nullopt;
        }
    }
    if (parser.isSet(turnHost))
        options.turnHost = parser.value(turnHost);
    options.stunHost = parser.value(stunHost);
    options.turnSecret = parser.value(turnSecret);
    if (parser.isSet(turnTtl)) {
        bool ok = false;
        options.turnTtlSeconds = parser.value(turnTtl).toLongLong(&ok);
        if (!ok || options.turnTtlSeconds <= 0) {
            *error = QStringLiteral("--turn-ttl takes a positive number of seconds");
            return std::nullopt;
        }
    }
    if (parser.isSet(noCode))
        options.noCodeEmailDomain = parser.value(noCode);
    options.adminSecret = parser.value(adminSecret);
    if (parser.isSet(maxUpload)) {
        bool ok = false;
        options.maxUploadBytes = parser.value(maxUpload).toLongLong(&ok);
        if (!ok || options.maxUploadBytes < 0) {
            *error = QStringLiteral("--max-upload-bytes takes a number of bytes");
            return std::nullopt;
        }
    }
    options.websiteHost = parser.value(website);
    options.licencesUrl = parser.value(licences);
    return options;
}

} // namespace vesk::devserver
