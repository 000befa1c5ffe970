// The service's own certificate authority and its server certificate for 127.0.0.1 and
// localhost, made on first start and kept in the data directory. Clients trust the CA through
// their CA-file setting and keep verification on.
#pragma once

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

namespace vesk::devserver {

struct TlsSetup {
    QSslConfiguration server;
    QByteArray caPem;
};

// Loads the CA and server certificate from `tlsDir`, making them when missing. A server
// certificate that expires within 30 days, or that the CA did not sign, is made again; a CA
// that is missing, unreadable or expired is made again with a new server certificate.
// Throws std::runtime_error.
TlsSetup loadOrCreateTls(const QString& tlsDir);

} // namespace vesk::devserver
