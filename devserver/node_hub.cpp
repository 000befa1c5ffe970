/*
 * Takes chat frames from websocket clients, stores them and passes them on to the other members.
 * adopt enters a socket in both clients_ and byAccount_, and drop removes it from both. onText
 * checks a frame and queues it in pending_; flush stores the queue in one transaction and only
 * then relays and echoes. Replies, echoes and relayed frames go out through backlog_. publish
 * relays a frame without queueing or storing it.
 */
#include "node_hub.h"

#include "auth.h"
#include "frame_json.h"
#include "ids.h"
#include "log_text.h"
#include "uuid_time.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace vesk::devserver {

namespace {

// The Device is a random UUID made at sign-in; anything else is kept short and printable.
bool isPlausibleDevice(const QString& device) {
    // The range excludes spaces, control characters and everything beyond ASCII.
    if (device.isEmpty() || device.size() > 128)
        return false;
    for (QChar c : device)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e)
            return false;
    return true;
}

// Gives nullopt for a missing field and for one of another type, so callers can tell both from an
// empty text.
std::optional<QString> stringField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1StringView(key));
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

NodeHub::NodeHub(Store& store, qint64 maxBacklogBytes, QObject* parent)
    : QObject(parent), store_(store), backlog_(maxBacklogBytes) {}

// The sockets are children of the hub and die after its members. Without this, a disconnected
// signal at that point would call drop on maps that no longer exist.
NodeHub::~NodeHub() {
    for (QWebSocket* socket : clients_.keys())
        socket->disconnect(this);
}

// Works while the peer can still get an ordinary HTTP reply, such as the 400 for a bad Device.
// adopt checks again from the socket's own URL.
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
    // The query is taken fully encoded because parseQuery does the decoding; decoding twice would
    // damage values. A query that does not decode becomes an empty one, whose missing Device is
    // refused below.
    const auto query = parseQuery(socket->requestUrl().query(QUrl::FullyEncoded).toUtf8())
                           .value_or(QList<QPair<QString, QString>>{});
    // Serves only to look up parameters with queryValue.
    HttpRequest request;
    request.query = query;
    const auto account = accountForToken(store_, request.queryValue(u"Token"));
    const QString device = request.queryValue(u"Device").value_or(QString());
    if (!account || !isPlausibleDevice(device)) {
        // The socket is in neither map and has no handlers yet, so drop would never delete it;
        // that has to happen here.
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                      QStringLiteral("Unknown or missing token"));
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    // Qt itself stops messages above 1 MiB, so they never reach onText and get no Error reply.
    socket->setMaxAllowedIncomingMessageSize(1024 * 1024);
    socket->setMaxAllowedIncomingFrameSize(1024 * 1024);
    clients_.insert(socket, Client{*account, device});
    // An account may have several sockets at once, one for each connected client.
    byAccount_.insert(*account, socket);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray&) { refuse(socket, QStringLiteral("Frames are JSON text")); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
}

// Does nothing for a socket that is already gone from clients_, so a second call is harmless.
void NodeHub::drop(QWebSocket* socket) {
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    // Must come before the erase, which invalidates the iterator that holds the account.
    byAccount_.remove(it->account, socket);
    clients_.erase(it);
    // This runs inside the socket's own signal, so deletion waits for the event loop.
    socket->deleteLater();
}

// Reports an error and leaves the socket open. The MessageUUID, when given, tells the client which
// frame was refused.
void NodeHub::refuse(QWebSocket* socket, const QString& reason, const QString& messageUuid) {
    Json reply = Json::object();
    reply["Error"] = utf8(reason);
    if (!messageUuid.isEmpty())
        reply["MessageUUID"] = utf8(messageUuid);
    backlog_.send(socket, qtext(reply.dump()));
}

// Checks run from the cheap ones on the text to the membership lookup in the store, and the first
// failure ends the frame with one refusal.
void NodeHub::onText(QWebSocket* socket, const QString& text) {
    const auto client = clients_.constFind(socket);
    if (client == clients_.constEnd())
        return;
    // The limit counts UTF-8 bytes, not QString units: an "é" counts as two.
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() > kMaxFrameBytes) {
        refuse(socket, QStringLiteral("Frame too large: at most %1 bytes").arg(kMaxFrameBytes));
        return;
    }
    // Qt's parser reads frames about twice as fast as the general JSON library.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        refuse(socket, QStringLiteral("A frame must be a JSON object"));
        return;
    }
    const QJsonObject json = document.object();
    const auto messageUuid = stringField(json, "MessageUUID");
    // A refusal repeats the MessageUUID only when it is well formed. Empty stands for both a
    // missing and a malformed one.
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
    // Missing fields were refused above, so an empty refusedUuid can only mean a malformed
    // MessageUUID here.
    if (refusedUuid.isEmpty() || !isUuidText(*chatUuid) || !isUuidText(*userUuid)) {
        refuse(socket, QStringLiteral("MessageUUID, ChatUUID and UserUUID must be UUIDs"), refusedUuid);
        return;
    }
    if (!isTimelyMessageUuid(*messageUuid)) {
        refuse(socket, QStringLiteral("MessageUUID must be a UUID version 7 of about now"), refusedUuid);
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
    // Chat and user are lowered for the lookup and the identity comparison; the MessageUUID keeps
    // the sender's letter case.
    const Frame frame{*messageUuid, chatUuid->toLower(), userUuid->toLower(), *payload};
    try {
        const auto identity = store_.memberIdentity(frame.chatUuid, client->account);
        if (!identity) {
            refuse(socket, QStringLiteral("Not a member of this chat"), refusedUuid);
            return;
        }
        // Membership alone is not enough: the frame must carry the identity this account has in
        // this chat, or a member could write under another's name.
        if (*identity != frame.userUuid) {
            refuse(socket, QStringLiteral("UserUUID is not this account's identity in the chat"),
                   refusedUuid);
            return;
        }
    } catch (const std::exception& error) {
        refuse(socket, QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())),
               refusedUuid);
        return;
    }
    pending_.append(Pending{socket, frame});
    // The first frame arms a zero timer, so frames read in the same pass of the event loop share a
    // transaction. A queue of kMaxBatch is flushed at once; the timer still fires later and finds
    // the queue empty or holding newer frames.
    if (pending_.size() == 1)
        QTimer::singleShot(0, this, &NodeHub::flush);
    else if (pending_.size() >= kMaxBatch)
        flush();
}

void NodeHub::flush() {
    // Taking the queue first means frames that arrive from here on start a batch of their own.
    const QList<Pending> batch = std::exchange(pending_, {});
    if (batch.isEmpty())
        return;
    QList<InsertResult> results;
    results.reserve(batch.size());
    QHash<QString, QList<qint64>> accounts;
    try {
        // The batch stands or falls together: if one insert throws, every sender in it gets the
        // storage failure, also those whose frames went in before.
        Store::Transaction transaction(store_);
        for (const Pending& pending : batch) {
            results.append(store_.insertMessage(pending.frame));
            // Members are read once per chat, however many of its frames the batch holds.
            if (!accounts.contains(pending.frame.chatUuid))
                accounts.insert(pending.frame.chatUuid, store_.memberAccounts(pending.frame.chatUuid));
        }
        transaction.commit();
    } catch (const std::exception& error) {
        qWarning("devserver: storing frames failed: %s",
                 logText(QString::fromUtf8(error.what())).constData());
        for (const Pending& pending : batch)
            if (pending.sender)
                refuse(pending.sender,
                       QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())),
                       pending.frame.messageUuid);
        return;
    }
    // Echoes and relays go out only once the frames are stored.
    for (qsizetype i = 0; i < batch.size(); ++i) {
        // results has one entry per frame in the same order, so the index pairs them.
        const Pending& pending = batch[i];
        const Frame& frame = pending.frame;
        switch (results[i]) {
        case InsertResult::Inserted:
            relay(frame, accounts.value(frame.chatUuid), pending.sender);
            break;
        case InsertResult::AlreadyStored:
            // Sent again after a lost echo: the others have it already.
            break;
        case InsertResult::Conflict:
            if (pending.sender)
                refuse(pending.sender, QStringLiteral("MessageUUID is already taken"), frame.messageUuid);
            // Continues the loop over the batch, so a conflict gets the error but no echo. The
            // other two cases fall through to the echo.
            continue;
        }
        // The echo carries the three ids with an empty Payload and confirms that the frame is
        // stored. The sender may have gone by now.
        if (pending.sender)
            backlog_.send(pending.sender,
                          qtext(frameText(Frame{frame.messageUuid, frame.chatUuid, frame.userUuid, {}})));
    }
}

// Only the socket in `except` is left out, so other clients of the sender's account get the frame
// too. With null, every connected member socket gets it.
void NodeHub::relay(const Frame& frame, const QList<qint64>& accounts, QWebSocket* except) {
    const QString text = qtext(frameText(frame));
    for (const qint64 account : accounts)
        for (auto it = byAccount_.constFind(account); it != byAccount_.constEnd() && it.key() == account;
             ++it)
            if (it.value() != except)
                backlog_.send(it.value(), text);
}

// Nothing catches a failure of the member lookup here, so it reaches the caller.
void NodeHub::publish(const Frame& frame) {
    relay(frame, store_.memberAccounts(frame.chatUuid), nullptr);
}

} // namespace vesk::devserver
