/*
 * Turns the argument list into an Options value or a message that says why it can't. The work runs
 * in a fixed order: flags are declared, the list is parsed, a help request is answered, and then
 * values are checked one by one, so the first problem met is the one reported. Fields start at the
 * defaults of Options and are overwritten from the parsed flags. The result is a local that a
 * failure discards, which is why values may be written into it before they are checked.
 */
#include "options.h"

#include <limits>
#include <QCommandLineParser>
#include <type_traits>

namespace vesk::devserver {

namespace {

// Writes to `port` only on success, so a refused text leaves the earlier value alone. "0" and
// "65535" pass; "65536", "-1", "abc" and an empty text do not.
bool parsePort(const QString& text, quint16* port) {
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

// A null result covers both errors and `--help`; callers tell them apart by `helpShown`, which is
// set on every path. `error` is written only when nullopt is returned.
std::optional<Options> parseOptions(const QStringList& arguments, QString* error, bool* helpShown) {
    *helpShown = false;
    // Made before the flags because the help texts of the ports quote its defaults, and the table
    // of counts below points into it.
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
    // The default goes into the help text only. The parser itself holds none, so value() of an
    // absent flag is an empty text and isSet() has to decide whether the field keeps its default.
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

    // Limits that are plain counts: each flag, its help text and where its value goes.
    struct Count {
        // Exactly one of the two pointers is set, depending on the type of the field; the other
        // stays null and tells the loops below which range applies.
        QCommandLineOption option;
        qint64* wide = nullptr;
        int* narrow = nullptr;
    };
    // The field's type picks the pointer at compile time: `&options.codesPerEmail` is an int* and
    // lands in `narrow`, `&options.maxReplyBytes` is a qint64* and lands in `wide`. A field of
    // another type doesn't compile.
    const auto count = [](const char* name, const char* help, const char* valueName, auto* field) {
        Count entry{QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                       QString::fromLatin1(valueName))};
        if constexpr (std::is_same_v<std::remove_pointer_t<decltype(field)>, int>)
            entry.narrow = field;
        else
            entry.wide = field;
        return entry;
    };
    // To add a limit, add a row here: declaring, parsing and range checking follow from it. The
    // rows hold addresses inside `options`, so that object must stay in place until the loop over
    // them has run.
    const Count counts[] = {
        count("upload-quota-bytes", "Bytes of files one account may keep (default 8 GiB).", "BYTES",
              &options.uploadQuotaBytes),
        count("max-reply-bytes", "Largest LastPageMessages reply (default 64 MiB).", "BYTES",
              &options.maxReplyBytes),
        count("codes-per-address",
              "Sign-in codes one address may ask for per hour (default 30; 0: no limit).", "N",
              &options.codesPerAddress),
        count("codes-per-email", "Sign-in codes per e-mail address per hour (default 6; 0: no limit).", "N",
              &options.codesPerEmail),
        count("guesses-per-address",
              "Wrong sign-in codes one address may send per hour (default 60; 0: no limit).", "N",
              &options.guessesPerAddress),
        count("guesses-per-email",
              "Wrong sign-in codes per e-mail address per hour (default 15; 0: no limit).", "N",
              &options.guessesPerEmail),
        count("token-lifetime", "Seconds an account token stays valid (default 30 days; 0: for good).",
              "SECONDS", &options.tokenLifetimeSeconds),
        count("max-connections",
              "Open connections of all hosts at most (default: half the descriptor limit).", "N",
              &options.maxConnections),
        count("max-connections-per-address",
              "Open connections from one address at most (default 256; 0: no limit).", "N",
              &options.maxConnectionsPerAddress),
        count("handshake-timeout-ms", "Time for a TLS handshake (default 5000).", "MS",
              &options.handshakeTimeoutMs),
        count("request-head-timeout-ms", "Time for a request head to arrive whole (default 20000).", "MS",
              &options.headTimeoutMs),
        count("max-socket-backlog-bytes",
              "Bytes a websocket peer may leave unread before it is closed (default 8 MiB).", "BYTES",
              &options.maxSocketBacklogBytes),
    };
    // Has to happen before parse(), which reports flags it was not told about as errors.
    for (const Count& entry : counts)
        parser.addOption(entry.option);

    // parse() skips the first element as the program name, and `arguments` comes without one, so a
    // name is put in front; otherwise the first real argument would be lost. Unlike process(),
    // parse() neither prints nor ends the program, which leaves both to the caller.
    if (!parser.parse(QStringList{QStringLiteral("devserver")} + arguments)) {
        *error = parser.errorText();
        return std::nullopt;
    }
    // Comes before the check of `--data-dir`, so that `--help` works alone. An unknown flag next
    // to it has already failed in parse().
    if (parser.isSet(help)) {
        *helpShown = true;
        *error = parser.helpText();
        return std::nullopt;
    }
    // No flagless words are taken, so a value that lost its flag is reported instead of ignored.
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return std::nullopt;
    }
    options.dataDir = parser.value(dataDir);
    // Catches both an absent flag and one given with an empty value.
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
        // An absent flag short-circuits and keeps the default. `--api-port 0` is stored as 0,
        // while `--api-port 70000` ends with "--api-port takes a port number".
        if (parser.isSet(*option) && !parsePort(parser.value(*option), value)) {
            *error = QStringLiteral("--%1 takes a port number").arg(option->names().first());
            return std::nullopt;
        }
    }
    // Guarded, as an absent flag would otherwise replace the default host with an empty text. The
    // STUN host and the secret below need no guard: their defaults are empty already.
    if (parser.isSet(turnHost))
        options.turnHost = parser.value(turnHost);
    options.stunHost = parser.value(stunHost);
    options.turnSecret = parser.value(turnSecret);
    if (parser.isSet(turnTtl)) {
        bool ok = false;
        options.turnTtlSeconds = parser.value(turnTtl).toLongLong(&ok);
        // A text that is no number has stored 0 in the field by now, which does no harm because
        // the options are dropped. Zero is refused too: credentials with no lifetime would expire
        // the moment they are made.
        if (!ok || options.turnTtlSeconds <= 0) {
            *error = QStringLiteral("--turn-ttl takes a positive number of seconds");
            return std::nullopt;
        }
    }
    // The guard keeps two cases apart: no flag leaves vesk.test in force, a flag with an empty
    // value clears the domain.
    if (parser.isSet(noCode))
        options.noCodeEmailDomain = parser.value(noCode);
    options.adminSecret = parser.value(adminSecret);
    if (parser.isSet(maxUpload)) {
        bool ok = false;
        options.maxUploadBytes = parser.value(maxUpload).toLongLong(&ok);
        // Zero passes here, unlike the TURN lifetime above.
        if (!ok || options.maxUploadBytes < 0) {
            *error = QStringLiteral("--max-upload-bytes takes a number of bytes");
            return std::nullopt;
        }
    }
    for (const Count& entry : counts) {
        if (!parser.isSet(entry.option))
            continue;
        bool ok = false;
        const qint64 value = parser.value(entry.option).toLongLong(&ok);
        // Values are read as 64 bits and held to the int range only where the field is an int, so
        // the cast below cannot cut one off. 3000000000 is accepted for `--token-lifetime` but
        // refused for `--max-connections`.
        if (!ok || value < 0 || (entry.narrow && value > std::numeric_limits<int>::max())) {
            *error =
                QStringLiteral("--%1 takes a number that is 0 or more").arg(entry.option.names().first());
            return std::nullopt;
        }
        if (entry.narrow)
            *entry.narrow = int(value);
        else
            *entry.wide = value;
    }
    // The loop above lets 0 through because it has a meaning for other limits. The two timeouts
    // have no such meaning, so `--handshake-timeout-ms 0` passes there and is refused here.
    if (options.handshakeTimeoutMs <= 0 || options.headTimeoutMs <= 0) {
        *error =
            QStringLiteral("--handshake-timeout-ms and --request-head-timeout-ms take a positive number");
        return std::nullopt;
    }
    // Absent flags give empty texts, which are also the defaults; their replacements are chosen at
    // start, when the API port is known.
    options.websiteHost = parser.value(website);
    options.licencesUrl = parser.value(licences);
    return options;
}

} // namespace vesk::devserver
