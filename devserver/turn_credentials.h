// Time-limited TURN credentials in the REST form that the TURN relay checks with its shared
// secret: user name "<expiry>:<name>", credential base64(HMAC-SHA1(secret, user name)).
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk::devserver {

struct TurnCredentials {
    QString username;
    QString credential;
};

TurnCredentials makeTurnCredentials(const QByteArray& secret, const QString& name, qint64 expiresAt);

} // namespace vesk::devserver
