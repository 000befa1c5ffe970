/*
 * Replaces files whole through QSaveFile, and keeps a secret in such a file. A secret is generated
 * only when its file does not exist; an unreadable or empty one throws.
 */
#include "files.h"

#include "ids.h"

#include <QFile>
#include <QSaveFile>
#include <stdexcept>

namespace vesk::devserver {

void writeFileAtomically(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    QSaveFile file(path);
    // Permissions are narrowed before the bytes go in, so a secret is not readable by others
    // meanwhile. Without a successful commit() the old file stays.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(permissions) ||
        file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 file.errorString().toStdString());
}

QByteArray loadOrCreateSecret(const QString& path) {
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read " + path.toStdString() + ": " +
                                     file.errorString().toStdString());
        // Drops the newline added at creation, so later runs return the same bytes as the first.
        const QByteArray secret = file.readAll().trimmed();
        if (secret.isEmpty())
            throw std::runtime_error(path.toStdString() + " is empty");
        return secret;
    }
    const QByteArray secret = randomHex(32).toLatin1();
    writeFileAtomically(path, secret + '\n', QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return secret;
}

} // namespace vesk::devserver
