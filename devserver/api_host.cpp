/*
 * Routes each HTTP request by its path to the verbs, a websocket hub, the admin endpoint or, when
 * nothing else matches, a small set of static pages. A websocket request takes two stages: handle
 * lets the hub admit it and hands its socket to the websocket server, and onWebSocket later gives
 * the finished websocket to the same hub. The upgrading_ table links the stages, keyed by the
 * peer's address and port.
 */
#include "api_host.h"

#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vesk::devserver {

namespace {

// The count is compared first, which keeps the index in range and makes the match exact: a path
// with an extra segment fails. The comparison is case sensitive.
bool pathIs(const HttpRequest& request, std::initializer_list<const char16_t*> parts) {
    if (request.segments.size() != qsizetype(parts.size()))
        return false;
    qsizetype i = 0;
    for (const char16_t* part : parts)
        if (request.segments[i++] != QStringView(part))
            return false;
    return true;
}

} // namespace

// The websocket server never listens on a port of its own; it gets its sockets from handle. It
// runs in non-secure mode because encryption is already done on those sockets. A handshake may
// take 10000 ms.
ApiHost::ApiHost(Verbs& verbs, NodeHub& nodes, RoomHub& rooms, Admin& admin, QObject* parent)
    : QObject(parent), verbs_(verbs), nodes_(nodes), rooms_(rooms), admin_(admin),
      sockets_(
          new QWebSocketServer(QStringLiteral("vesk devserver"), QWebSocketServer::NonSecureMode, this)) {
    sockets_->setMaxPendingConnections(1000);
    sockets_->setHandshakeTimeout(10000);
    connect(sockets_, &QWebSocketServer::newConnection, this, &ApiHost::onWebSocket);
}

void ApiHost::handle(HttpConnection& connection) {
    const HttpRequest& request = connection.request();
    const QList<QString>& segments = request.segments;
    if (segments.size() == 3 && segments[0] == u"qo" && segments[1] == u"http") {
        verbs_.handle(connection, segments[2]);
        return;
    }
    // The two paths have three and four segments, so at most one flag is true and the choice of
    // hub below is unambiguous.
    const bool node = pathIs(request, {u"qo", u"node", u"ws"});
    const bool room = pathIs(request, {u"qo", u"node", u"room", u"ws"});
    if (node || room) {
        if (!request.isWebSocketUpgrade()) {
            connection.respondText(400, QStringLiteral("This path takes a websocket upgrade"));
            return;
        }
        if (node ? nodes_.admit(connection) : rooms_.admit(connection)) {
            QSslSocket* socket = connection.takeSocket();
            // A handshake that fails never reaches onWebSocket, so its entry would stay behind.
            // Entries whose socket has been destroyed read as null and are dropped here, at the
            // next upgrade.
            upgrading_.removeIf([](const auto& entry) { return entry.value().isNull(); });
            // Must come before handleConnection, because onWebSocket finds the TLS socket through
            // this entry.
            upgrading_.insert({socket->peerAddress(), socket->peerPort()}, socket);
            sockets_->handleConnection(socket);
        }
        return;
    }
    if (pathIs(request, {u"qo", u"admin", u"BotAction"})) {
        admin_.handle(connection);
        return;
    }
    servePage(connection);
}

void ApiHost::onWebSocket() {
    // Takes all that are waiting, so handshakes that finish together are not left in the queue.
    while (QWebSocket* socket = sockets_->nextPendingConnection()) {
        // The websocket owns the TLS socket from now on: it goes, and its place with it, when the
        // websocket goes, and its backlog can be read.
        if (QSslSocket* tls = upgrading_.take({socket->peerAddress(), socket->peerPort()}))
            tls->setParent(socket);
        // Only the two socket paths get through handle, so whatever is not a room socket belongs
        // to the node hub.
        if (socket->requestUrl().path() == u"/qo/node/room/ws")
            rooms_.adopt(socket);
        else
            nodes_.adopt(socket);
    }
}

void ApiHost::servePage(HttpConnection& connection) {
    // Stand-ins for the web pages that the client opens in the browser.
    static const QHash<QString, QString> pages = {
        {QStringLiteral("/vesk.html"), QStringLiteral("Vesk")},
        {QStringLiteral("/terms.html"), QStringLiteral("Terms")},
        {QStringLiteral("/privacy.html"), QStringLiteral("Privacy")},
        {QStringLiteral("/licences.html"), QStringLiteral("Open source licences")},
        {QStringLiteral("/vesk/delete.html"), QStringLiteral("Account deletion")},
        {QStringLiteral("/vesk/anonymous.html"), QStringLiteral("Anonymous accounts")},
    };
    const auto page = pages.constFind(connection.request().path());
    if (connection.request().method != "GET" || page == pages.constEnd()) {
        connection.respondText(404, QStringLiteral("Not Found"));
        return;
    }
    // Both %1 marks are filled by the single arg call, so /terms.html gets "Terms" as its title
    // and its heading.
    const QString html = QStringLiteral("<!doctype html><meta charset=utf-8><title>%1</title><h1>%1</h1>"
                                        "<p>This page belongs to the local development service.</p>")
                             .arg(*page);
    connection.respond(200, html.toUtf8(), "text/html; charset=utf-8");
}

} // namespace vesk::devserver
