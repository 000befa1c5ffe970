/*
 * Runs the meeting rooms: it decides who may join, introduces participants to each other and
 * passes their signals on. A connection goes through admit() before the handshake and adopt()
 * after it, both relying on check(); from then on text goes to onText() and the disconnect to
 * drop(). Each participant is listed twice, by socket and in its room, and the two tables must
 * change together. The hub owns the participants and, as their QObject parent, the sockets.
 */
#include "room_hub.h"

#include "auth.h"
#include "frame_json.h"
#include "ids.h"
#include "json_body.h"
#include "turn_credentials.h"

#include <QDateTime>
#include <QUrl>
#include <QWebSocket>

namespace vesk::devserver {

RoomHub::RoomHub(Store& store, TurnSettings turn, qint64 maxBacklogBytes, QObject* parent)
    : QObject(parent), store_(store), turn_(std::move(turn)), backlog_(maxBacklogBytes) {}

RoomHub::~RoomHub() {
    for (Participant* participant : std::as_const(participants_)) {
        // The sockets are children and die in QObject's destructor, after the tables are gone.
        // Cutting their signals first keeps a late disconnect from calling drop() on a hub that is
        // half destroyed.
        participant->socket->disconnect(this);
        delete participant;
    }
}

// Changes nothing, so it can run twice for one connection. The refusals go from 401 for the token
// over 400 for malformed UUIDs and 403 for non-members to 409 for a connection already present.
std::variant<RoomHub::Admission, std::pair<int, QString>> RoomHub::check(const HttpRequest& request) {
    const auto account = accountForToken(store_, request.queryValue(u"Token"));
    if (!account)
        return std::pair{401, QStringLiteral("Unknown or missing token")};
    const QString chat = request.queryValue(u"ChatUUID").value_or(QString());
    const QString uuid = request.queryValue(u"UUID").value_or(QString());
    if (!isUuidText(chat) || !isUuidText(uuid))
        return std::pair{400, QStringLiteral("ChatUUID and UUID must be UUIDs")};
    const auto identity = store_.memberIdentity(chat.toLower(), *account);
    if (!identity)
        return std::pair{403, QStringLiteral("Not a member of this chat")};
    // Both UUIDs are lowercased, so different spellings share one room and a repeated connection
    // is recognised. Identity "u1" with UUID "AB" would give "u1:ab".
    Admission admission{chat.toLower(), *identity, *identity + u':' + uuid.toLower()};
    // Reads with value() instead of room(), which would leave an empty room behind for a request
    // that may yet be refused.
    for (const Participant* other : rooms_.value(admission.chatUuid))
        if (other->memberId == admission.memberId)
            return std::pair{409, QStringLiteral("This connection UUID is already in the room")};
    return admission;
}

// The admission found here is not kept: adopt() receives only the socket and checks again.
bool RoomHub::admit(HttpConnection& connection) {
    try {
        const auto result = check(connection.request());
        if (const auto* refusal = std::get_if<std::pair<int, QString>>(&result)) {
            connection.respondText(refusal->first, refusal->second);
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        connection.respondText(500,
                               QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
        return false;
    }
}

void RoomHub::adopt(QWebSocket* socket) {
    HttpRequest request;
    // check() reads nothing but the query, so that is all that is rebuilt from the handshake's
    // URL. The encoded form keeps an escaped "&" inside its value. A query that can't be parsed
    // stays empty and is refused for its missing token.
    request.query =
        parseQuery(socket->requestUrl().query(QUrl::FullyEncoded).toUtf8()).value_or(request.query);
    std::variant<Admission, std::pair<int, QString>> result;
    try {
        result = check(request);
    } catch (const std::exception& error) {
        result = std::pair{500, QString::fromUtf8(error.what())};
    }
    // The state may have changed since admit(): two handshakes with the same UUID can both pass
    // there before either is adopted, and the second one ends here.
    if (const auto* refusal = std::get_if<std::pair<int, QString>>(&result)) {
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal->second);
        socket->deleteLater();
        return;
    }
    const Admission& admission = std::get<Admission>(result);
    socket->setParent(this);
    // Well above kMaxSignalBytes, so that a signal somewhat too large still arrives and onText()
    // can answer it with an error; over this size the socket itself closes the connection.
    socket->setMaxAllowedIncomingMessageSize(1024 * 1024);
    socket->setMaxAllowedIncomingFrameSize(1024 * 1024);
    auto* newcomer = new Participant{socket, admission.chatUuid, admission.userUuid, admission.memberId};
    QList<Participant*>& members = room(admission.chatUuid);

    const qint64 expiresAt = QDateTime::currentSecsSinceEpoch() + turn_.lifetimeSeconds;
    // Builds kind 1, the list of those present, or kind 2, the news of one arrival. The
    // credentials are made for the user who receives the message, so each receiver needs a message
    // of its own.
    const auto signal = [&](int kind, const QString& forUser) {
        const TurnCredentials credentials = makeTurnCredentials(turn_.secret, forUser, expiresAt);
        Json json = Json::object();
        json["Kind"] = kind;
        if (kind == 1) {
            json["MemberList"] = Json::array();
            for (const Participant* other : members)
                json["MemberList"].push_back(utf8(other->memberId));
        } else {
            json["Member"] = utf8(admission.memberId);
        }
        json["Username"] = utf8(credentials.username);
        json["Credential"] = utf8(credentials.credential);
        return qtext(json.dump());
    };
    // Sent before the newcomer joins `members`, so its list names only the others (empty for the
    // first one in) and the loop doesn't announce it to itself.
    backlog_.send(socket, signal(1, newcomer->userUuid));
    for (Participant* other : members)
        backlog_.send(other->socket, signal(2, other->userUuid));

    members.append(newcomer);
    participants_.insert(socket, newcomer);
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, socket](const QByteArray&) { refuse(socket, QStringLiteral("Signals are JSON text")); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { drop(socket); });
}

RoomHub::Participant* RoomHub::find(QWebSocket* socket) {
    return participants_.value(socket, nullptr);
}

void RoomHub::drop(QWebSocket* socket) {
    // Taking the entry out makes a second call for the same socket a no-op.
    Participant* participant = participants_.take(socket);
    if (!participant)
        return;
    QList<Participant*>& members = room(participant->chatUuid);
    members.removeOne(participant);
    if (members.isEmpty())
        rooms_.remove(participant->chatUuid);
    delete participant;
    // This runs inside the socket's own disconnected signal, so the socket may only be deleted
    // once control is back in the event loop.
    socket->deleteLater();
}

// Reports the problem and leaves the connection open.
void RoomHub::refuse(QWebSocket* socket, const QString& reason) {
    Json reply = Json::object();
    reply["Error"] = utf8(reason);
    backlog_.send(socket, qtext(reply.dump()));
}

void RoomHub::onText(QWebSocket* socket, const QString& text) {
    Participant* sender = find(socket);
    if (!sender)
        return;
    const QByteArray bytes = text.toUtf8();
    // Counts UTF-8 bytes, not characters: 30000 characters of three bytes each make 90000 and
    // exceed the 65536 allowed.
    if (bytes.size() > kMaxSignalBytes) {
        refuse(socket, QStringLiteral("Signal too large: at most %1 bytes").arg(kMaxSignalBytes));
        return;
    }
    const Json json = parseJson(bytes);
    if (!json.is_object()) {
        refuse(socket, QStringLiteral("A signal must be a JSON object"));
        return;
    }
    const auto kind = json.find("Kind");
    const auto member = json.find("Member");
    const auto payload = json.find("Payload");
    // Kinds 1 and 2 are the hub's own announcements, so a participant can't pass one off as the
    // hub's. The number must be a JSON integer: "3" and 3.0 are refused.
    if (kind == json.end() || !kind->is_number_integer() || kind->get<int>() < 3 || kind->get<int>() > 5) {
        refuse(socket, QStringLiteral("Only Kinds 3 to 5 are relayed"));
        return;
    }
    if (member == json.end() || !member->is_string() || payload == json.end() || !payload->is_string()) {
        refuse(socket, QStringLiteral("A signal needs Member and Payload texts"));
        return;
    }
    const QString target = qtext(member->get<std::string>());
    // Only the sender's room is searched, so a signal can't cross into another chat. check() keeps
    // memberIds unique within a room, hence the return at the first match. The comparison is
    // exact, so clients must send the id as they received it.
    for (Participant* other : room(sender->chatUuid)) {
        if (other->memberId != target)
            continue;
        Json out = Json::object();
        out["Kind"] = kind->get<int>();
        // The sender's name comes from its admission, not from the message, so it can't be chosen
        // freely. The payload is passed on without being interpreted.
        out["Member"] = utf8(sender->memberId);
        out["Payload"] = *payload;
        backlog_.send(other->socket, qtext(out.dump()));
        return;
    }
    refuse(socket, QStringLiteral("No such member in this room"));
}

} // namespace vesk::devserver
