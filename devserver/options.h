// The command line of the service.
#pragma once

#include <optional>
#include <QString>
#include <QStringList>

namespace vesk::devserver {

struct Options {
    QString dataDir;
    quint16 apiPort = 18443;
    quint16 filePort = 18444;
    quint16 uploadPort = 18445;
    quint16 reportPort = 18446;
    QString turnHost = QStringLiteral("127.0.0.1");
    quint16 turnPort = 3478;
    QString stunHost;     // empty: the TURN host
    quint16 stunPort = 0; // 0: the TURN port
    QString turnSecret;   // empty: DIR/turn-secret, made on first start
    qint64 turnTtlSeconds = 86400;
    QString noCodeEmailDomain = QStringLiteral("vesk.test");
    QString adminSecret; // empty: DIR/admin-secret, made on first start
    qint64 maxUploadBytes = qint64(4) << 30;
    qint64 uploadQuotaBytes = qint64(8) << 30; // per account, every file together
    qint64 maxReplyBytes = 64 << 20;           // of one LastPageMessages reply
    // Sign-in limits per hour; 0 lifts one.
    int codesPerAddress = 30;
    int codesPerEmail = 6;
    int guessesPerAddress = 60;
    int guessesPerEmail = 15;
    qint64 tokenLifetimeSeconds = 30 * 86400; // 0: tokens never expire
    int maxConnections = 0;                   // 0: a share of the descriptor limit
    int maxConnectionsPerAddress = 256;
    int handshakeTimeoutMs = 5000;
    int headTimeoutMs = 20000;
    qint64 maxSocketBacklogBytes = 8 << 20; // unread by one websocket peer
    QString websiteHost;                    // empty: the API host, which serves placeholder pages
    QString licencesUrl;                    // empty: the licences page on the website host
};

// Parses the service's arguments (without the program name); on failure returns nullopt and
// sets `error`, which may also be the help text when `--help` was given.
std::optional<Options> parseOptions(const QStringList& arguments, QString* error, bool* helpShown);

} // namespace vesk::devserver
