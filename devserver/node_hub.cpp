#include "node_hub.h"

#include "auth.h"
#include "frame_json.h"
#include "ids.h"

#include <QUrl>
#include <QWebSocket>

namespace vesk::devserver {

namespace {

// The Device is a random UUID made at sign-in; anything else is kept short and printable.
bool isPlausibleDevice(const QString& device) {
    if (device.isEmpty() || device.size() > 128)
        return false;
    for (QChar c : device)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    return true;
}

std::optional<QString> stringField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return qtext(it->get<std::string>());
}

} // namespace

NodeHub::NodeHub(Store& store, QObject* parent) : QObject(parent), store_(store) {}

NodeHub::~NodeHub() {
    for (QWebSocket* socket : clients_.keys())
        socket->disconnect(this);
}

bool NodeHub::admit(HttpConnection& connection) {
    if (!requireAccount(store_, connection))
        return false;
    if (!isPlausibleDevice(connection.request().queryValue(u"Device").value_or(QString()))) {
        connection.respondText(400, QStringLiteral("Device is required"));
        return false;
    }
    return true;
}

void NodeHub::adopt(QWebSocket* socket) {
    const auto query = parseQuery(socket->requestUrl().query(QUrl::FullyEncoded).toUtf8())
                           .value_or(QList<QPair<QString, QString>>{});
    HttpRequest request;
    request.query = query;
    const auto account = accountForToken(store_, request.queryValue(u"Token"));
    const QString device = request.queryValue(u"Device").value_or(QString());
    if (!account || !isPlausibleDevice(device)) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("Unknown or missing token"));
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(1024 * 1024);
    socket->setMaxAllowedIncomingFrameSize(1024 * 1024);
    clients_.insert(socket, Client{*account, device});
    byAccount_.insert(*account, socket);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray&) { refuse(socket, QStringLiteral("Frames are JSON text")); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
}

void NodeHub::drop(QWebSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    byAccount_.remove(it->account, socket);
    clients_.erase(it);
    socket->deleteLater();
}

void NodeHub::refuse(QWebSocket* socket, const QString& reason, const QString& messageUuid) {
    Json reply = Json::object();
    reply["Error"] = utf8(reason);
    if (!messageUuid.isEmpty())
        reply["MessageUUID"] = utf8(messageUuid);
    socket->sendTextMessage(qtext(reply.dump()));
}

void NodeHub::onText(QWebSocket* socket, const QString& text) {
    const auto client = clients_.constFind(socket);
    if (client == clients_.constEnd())
        return;
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxFrameBytes) {
        refuse(socket, QStringLiteral("Frame too large: at most %1 bytes").arg(kMaxFrameBytes));
        return;
    }
    const Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_object()) {
        refuse(socket, QStringLiteral("A frame must be a JSON object"));
        return;
    }
    const auto messageUuid = stringField(json, "MessageUUID");
    const QString refusedUuid = messageUuid && isUuidText(*messageUuid) ? *messageUuid : QString();
    if (json.size() == 1 && messageUuid) {
        // An acknowledgement: the client stored the message; there is nothing to keep for it.
        if (refusedUuid.isEmpty())
            refuse(socket, QStringLiteral("MessageUUID must be a UUID"));
        return;
    }
    const auto chatUuid = stringField(json, "ChatUUID");
    const auto userUuid = stringField(json, "UserUUID");
    const auto payload = stringField(json, "Payload");
    if (!messageUuid || !chatUuid || !userUuid || !payload) {
        refuse(socket, QStringLiteral("A frame needs MessageUUID, ChatUUID, UserUUID and Payload texts"),
               refusedUuid);
        return;
    }
    if (refusedUuid.isEmpty() || !isUuidText(*chatUuid) || !isUuidText(*userUuid)) {
        refuse(socket, QStringLiteral("MessageUUID, ChatUUID and UserUUID must be UUIDs"), refusedUuid);
        return;
    }
    if (payload->isEmpty()) {
        refuse(socket, QStringLiteral("Payload is empty"), refusedUuid);
        return;
    }
    if (payload->startsWith(u"ACTION:")) {
        refuse(socket, QStringLiteral("Bot actions come from the service only"), refusedUuid);
        return;
    }
    const Frame frame{*messageUuid, chatUuid->toLower(), userUuid->toLower(), *payload};
    try {
        const auto identity = store_.memberIdentity(frame.chatUuid, client->account);
        if (!identity) {
            refuse(socket, QStringLiteral("Not a member of this chat"), refusedUuid);
            return;
        }
        if (*identity != frame.userUuid) {
            refuse(socket, QStringLiteral("UserUUID is not this account's identity in the chat"),
                   refusedUuid);
            return;
        }
        switch (store_.insertMessage(frame)) {
        case InsertResult::Inserted:
            relay(frame, socket);
            break;
        case InsertResult::AlreadyStored:
            // Sent again after a lost echo: the others have it already.
            break;
        case InsertResult::Conflict:
            refuse(socket, QStringLiteral("MessageUUID is already taken"), refusedUuid);
            return;
        }
    } catch (const std::exception& error) {
        qWarning("devserver: storing a frame failed: %s", error.what());
        refuse(socket, QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())),
               refusedUuid);
        return;
    }
    socket->sendTextMessage(
        qtext(frameJson(Frame{frame.messageUuid, frame.chatUuid, frame.userUuid, {}}).dump()));
}

void NodeHub::relay(const Frame& frame, QWebSocket* except) {
    const QString text = qtext(frameJson(frame).dump());
    for (const qint64 account : store_.memberAccounts(frame.chatUuid))
        for (auto it = byAccount_.constFind(account); it != byAccount_.constEnd() && it.key() == account;
             ++it)
            if (it.value() != except)
                it.value()->sendTextMessage(text);
}

void NodeHub::publish(const Frame& frame) {
    relay(frame, nullptr);
}

} // namespace vesk::devserver
