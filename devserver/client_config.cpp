/*
 * Stores the CA certificate first and the settings that name it second, so new settings never
 * point at a certificate that failed to be written. The settings are built in a side file through
 * QSettings and then renamed over vesk.conf, which keeps its old content until that rename
 * succeeds.
 */
#include "client_config.h"

#include "files.h"

#include <cstdio>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <stdexcept>

namespace vesk::devserver {

void writeClientConfig(const QString& dataDir, const ClientConfig& config, const QByteArray& caPem) {
    const QDir dir(dataDir);
    const QString caPath = QDir::cleanPath(dir.absoluteFilePath(QStringLiteral("ca.pem")));
    writeFileAtomically(caPath, caPem);

    // QSettings quotes what its reader would otherwise split (commas, quotes), so the client
    // reads back exactly these values.
    const QString path = dir.absoluteFilePath(QStringLiteral("vesk.conf"));
    const QString temporary = path + QStringLiteral(".new");
    // QSettings merges into a file that already exists, so a leftover side file would carry its
    // old keys into the new one.
    QFile::remove(temporary);
    {
        QSettings settings(temporary, QSettings::IniFormat);
        settings.setValue(QStringLiteral("ApiHost"), config.apiHost);
        settings.setValue(QStringLiteral("ReportHost"), config.reportHost);
        settings.setValue(QStringLiteral("FileHost"), config.fileHost);
        settings.setValue(QStringLiteral("UploadHost"), config.uploadHost);
        settings.setValue(QStringLiteral("WebsiteHost"), config.websiteHost);
        settings.setValue(QStringLiteral("StunHost"), config.stunHost);
        settings.setValue(QStringLiteral("TurnHost"), config.turnHost);
        settings.setValue(QStringLiteral("OpenSourceLicencesUrl"), config.openSourceLicencesUrl);
        settings.setValue(QStringLiteral("NoCodeEmailDomain"), config.noCodeEmailDomain);
        settings.setValue(QStringLiteral("CaFile"), caPath);
        // Writes now, so that status() can report a failure; a write left to the destructor could
        // not be checked.
        settings.sync();
        if (settings.status() != QSettings::NoError)
            throw std::runtime_error("cannot write " + temporary.toStdString());
    }
    // std::rename replaces an existing vesk.conf, where QFile::rename would refuse to.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(temporary);
        throw std::runtime_error("cannot move " + temporary.toStdString() + " into place");
    }
}

} // namespace vesk::devserver
