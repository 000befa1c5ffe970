/*
 * Builds HTTPS and WSS addresses and the requests sent to them. Requests from serviceRequest share
 * one TLS configuration, made on the first call, so a CA file set after that has no effect until
 * restart.
 */
#include "tls.h"

#include "core/app_config.h"

#include <QFile>
#include <QSslCertificate>

namespace vesk {

QSslConfiguration clientSslConfiguration() {
    static const QSslConfiguration configuration = [] {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        const QString caFile = appConfig().caFile;
        if (!caFile.isEmpty()) {
            const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
            // An unreadable CA file only logs a warning; connections then rely on the default CAs.
            if (extra.isEmpty())
                qWarning().noquote() << "No CA certificate could be read from" << caFile;
            else
                config.addCaCertificates(extra);
        }
        return config;
    }();
    return configuration;
}

QUrl serviceUrl(const QString& host, const QString& path, bool websocket) {
    QUrl url(QStringLiteral("%1://%2").arg(websocket ? QStringLiteral("wss") : QStringLiteral("https"), host));
    // setPath takes the text as a path only, so a "?" in it is percent-encoded and starts no
    // query.
    url.setPath(path);
    return url;
}

QNetworkRequest serviceRequest(const QUrl& url) {
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("vesk"));
    request.setSslConfiguration(clientSslConfiguration());
    return request;
}

} // namespace vesk
