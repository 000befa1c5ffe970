#include "socket_backlog.h"

#include <QSslSocket>
#include <QWebSocket>

namespace vesk::devserver {

qint64 SocketBacklog::pendingBytes(const QWebSocket* socket) {
    qint64 bytes = socket->bytesToWrite();
    // The API host gives the websocket the TLS socket it was made from.
    if (const auto* tls = socket->findChild<QSslSocket*>())
        bytes += tls->encryptedBytesToWrite();
    return bytes;
}

bool SocketBacklog::send(QWebSocket* socket, const QString& text) const {
    if (maxBytes_ > 0 && pendingBytes(socket) > maxBytes_) {
        QMetaObject::invokeMethod(socket, &QWebSocket::abort, Qt::QueuedConnection);
        return false;
    }
    socket->sendTextMessage(text);
    return true;
}

} // namespace vesk::devserver
