// A cap on what a websocket peer leaves unread. The service writes relays and signals as they
// come; a peer that stops reading would make them pile up in memory without end, so once more
// than the cap waits for it, it is closed and reconnects like after any lost connection.
#pragma once

#include <QString>

class QWebSocket;

namespace vesk::devserver {

class SocketBacklog {
public:
    explicit SocketBacklog(qint64 maxBytes) : maxBytes_(maxBytes) {}

    // Bytes written to the socket that are not on the wire yet, encrypted or not.
    static qint64 pendingBytes(const QWebSocket* socket);

    // Sends `text`, unless more than the cap is waiting already: then the socket is closed, from
    // the event loop, since its hub may be walking over its sockets. Returns whether it was sent.
    bool send(QWebSocket* socket, const QString& text) const;

private:
    qint64 maxBytes_;
};

} // namespace vesk::devserver
