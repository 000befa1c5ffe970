// The node socket "/qo/node/ws?Token=&Device=": each member's sealed frames are stored, relayed
// to every other connected device of the chat's members and echoed to the sender with an empty
// Payload; acknowledgements are accepted.
#pragma once

#include "http.h"
#include "socket_backlog.h"
#include "store.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QPointer>

class QWebSocket;

namespace vesk::devserver {

class NodeHub : public QObject {
    Q_OBJECT
public:
    // Frames over this many bytes of UTF-8 are refused; the connection stays open.
    static constexpr qint64 kMaxFrameBytes = 64 * 1024;
    // Frames stored in one transaction at most.
    static constexpr qsizetype kMaxBatch = 512;

    // A device that leaves more than `maxBacklogBytes` unread is closed.
    NodeHub(Store& store, qint64 maxBacklogBytes, QObject* parent = nullptr);
    ~NodeHub() override;

    // Checks an upgrade request before the handshake; answers and returns false when refused.
    bool admit(HttpConnection& connection);
    // Takes a websocket after its handshake.
    void adopt(QWebSocket* socket);
    // Stores nothing: relays a frame that the service wrote itself to every connected device of
    // the chat's members.
    void publish(const Frame& frame);

    int connectionCount() const { return clients_.size(); }

private:
    struct Client {
        qint64 account = 0;
        QString device;
    };

    struct Pending {
        QPointer<QWebSocket> sender;
        Frame frame;
    };

    void onText(QWebSocket* socket, const QString& text);
    void refuse(QWebSocket* socket, const QString& reason, const QString& messageUuid = {});
    void relay(const Frame& frame, const QList<qint64>& accounts, QWebSocket* except);
    void drop(QWebSocket* socket);
    // Stores the frames that arrived since the last flush in one transaction, then relays and
    // echoes them: one commit per burst instead of one per frame.
    void flush();

    Store& store_;
    QHash<QWebSocket*, Client> clients_;
    SocketBacklog backlog_;
    QMultiHash<qint64, QWebSocket*> byAccount_;
    QList<Pending> pending_;
};

} // namespace vesk::devserver
