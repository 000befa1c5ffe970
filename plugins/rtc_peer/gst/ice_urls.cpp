#include "ice_urls.h"

#include "rtc_failure.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

namespace vesk::rtc {

namespace {

struct ServerAddress {
    QString scheme;
    QString host; // brackets kept for IPv6
    int port = 0;
    QString transport;
};

ServerAddress parseAddress(const QString& url) {
    static const QRegularExpression form(
        QStringLiteral("^(stun|stuns|turn|turns):(\\[[0-9a-fA-F:.]+\\]|[A-Za-z0-9.-]+)(?::(\\d{1,5}))?(?:\\?"
                       "transport=(udp|tcp))?$"));
    const auto match = form.match(url);
    if (!match.hasMatch())
        fail(QStringLiteral("Unsupported ICE server address: %1").arg(url));
    ServerAddress address;
    address.scheme = match.captured(1);
    address.host = match.captured(2);
    const bool secure = address.scheme.endsWith(u's');
    address.port = match.captured(3).isEmpty() ? (secure ? 5349 : 3478) : match.captured(3).toInt();
    if (address.port <= 0 || address.port > 65535)
        fail(QStringLiteral("Unsupported ICE server address: %1").arg(url));
    address.transport = match.captured(4);
    return address;
}

bool isLoopback(const QString& host) {
    QString bare = host;
    if (bare.startsWith(u'['))
        bare = bare.mid(1, bare.size() - 2);
    if (bare.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(bare);
    return !address.isNull() && address.isLoopback();
}

QString encoded(const QString& text) {
    // Everything but the unreserved characters: ":", "+", "/" and "=" make webrtcbin refuse the address.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

WebRtcBinIce webrtcBinIce(const webrtc::RtcConfiguration& configuration) {
    WebRtcBinIce ice;
    if (configuration.iceTransportPolicy == u"relay")
        ice.relayOnly = true;
    else if (configuration.iceTransportPolicy != u"all")
        fail(QStringLiteral("Unsupported ICE transport policy: %1").arg(configuration.iceTransportPolicy));
    for (const webrtc::IceServer& server : configuration.iceServers) {
        for (const QString& url : server.urls) {
            const ServerAddress address = parseAddress(url);
            const QString hostPort = QStringLiteral("%1:%2").arg(address.host).arg(address.port);
            ice.loopbackServer = ice.loopbackServer || isLoopback(address.host);
            if (address.scheme.startsWith(u"stun")) {
                // webrtcbin takes one STUN server; relay-only gathering does not use it anyway.
                if (ice.stunServer.isEmpty())
                    ice.stunServer = QStringLiteral("stun://") + hostPort;
                continue;
            }
            if (server.username.isEmpty() || server.credential.isEmpty())
                fail(QStringLiteral("The TURN server %1 has no user name or credential").arg(url));
            QString turn =
                QStringLiteral("%1://%2:%3@%4")
                    .arg(address.scheme, encoded(server.username), encoded(server.credential), hostPort);
            if (!address.transport.isEmpty())
                turn += QStringLiteral("?transport=") + address.transport;
            ice.turnServers << turn;
            ice.turnAddresses << url;
        }
    }
    if (ice.relayOnly && ice.turnServers.isEmpty())
        fail(QStringLiteral("Relay-only ICE needs a TURN server"));
    return ice;
}

} // namespace vesk::rtc
