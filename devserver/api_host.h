// The API host: the verbs, the node and room sockets, the admin endpoint and the placeholder web
// pages, all on one port.
#pragma once

#include "admin.h"
#include "http.h"
#include "node_hub.h"
#include "room_hub.h"
#include "verbs.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslSocket>

class QWebSocketServer;

namespace vesk::devserver {

class ApiHost : public QObject, public HttpService {
    Q_OBJECT
public:
    ApiHost(Verbs& verbs, NodeHub& nodes, RoomHub& rooms, Admin& admin, QObject* parent = nullptr);
    void handle(HttpConnection& connection) override;

private:
    void onWebSocket();
    void servePage(HttpConnection& connection);

    Verbs& verbs_;
    NodeHub& nodes_;
    RoomHub& rooms_;
    Admin& admin_;
    // Completes the handshakes of sockets that arrive already encrypted.
    QWebSocketServer* sockets_;
    // Sockets in the websocket handshake, by peer address and port.
    QHash<QPair<QHostAddress, quint16>, QPointer<QSslSocket>> upgrading_;
};

} // namespace vesk::devserver
