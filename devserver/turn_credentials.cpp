/*
 * Derives a TURN login purely from its arguments: the expiry is part of the signed user name, so
 * changing it or the name invalidates the credential.
 */
#include "turn_credentials.h"

#include <QMessageAuthenticationCode>

namespace vesk::devserver {

TurnCredentials makeTurnCredentials(const QByteArray& secret, const QString& name, qint64 expiresAt) {
    const QString username = QString::number(expiresAt) + u':' + name;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(username.toUtf8(), secret, QCryptographicHash::Sha1);
    return TurnCredentials{username, QString::fromLatin1(mac.toBase64())};
}

} // namespace vesk::devserver
