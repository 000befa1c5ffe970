// TLS and addresses of the service's hosts. Verification is never turned off: the extra CA file
// of the configuration is added to the system's trusted certificates.
#pragma once

#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

namespace vesk {

// The system CAs plus the configuration's CaFile; built once per run.
QSslConfiguration clientSslConfiguration();

// "https://" (or "wss://") + host + path, for a host setting of the form host or host:port.
QUrl serviceUrl(const QString& host, const QString& path, bool websocket = false);

// A request with the User-Agent "vesk" and the client TLS configuration.
QNetworkRequest serviceRequest(const QUrl& url);

} // namespace vesk
