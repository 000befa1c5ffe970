// The client configuration that points a client at this service: DIR/ca.pem and DIR/vesk.conf.
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk::devserver {

struct ClientConfig {
    QString apiHost;
    QString reportHost;
    QString fileHost;
    QString uploadHost;
    QString websiteHost;
    QString stunHost;
    QString turnHost;
    QString openSourceLicencesUrl;
    QString noCodeEmailDomain;
};

// Writes `caPem` to DIR/ca.pem and the INI configuration, with CaFile set to that file's
// absolute path, to DIR/vesk.conf; each by a temporary file and a rename. Throws
// std::runtime_error.
void writeClientConfig(const QString& dataDir, const ClientConfig& config, const QByteArray& caPem);

} // namespace vesk::devserver
