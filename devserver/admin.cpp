/*
 * Turns one admin request into a bot message in a chat. The peer address, the secret and the
 * method are checked before the body is read; the body then goes to inject, which validates the
 * JSON, builds a frame, stores it and publishes it. Each refusal answers the request and ends the
 * handling.
 */
#include "admin.h"

#include "frame_json.h"
#include "ids.h"
#include "json_body.h"

namespace vesk::devserver {

void Admin::handle(HttpConnection& connection) {
    const HttpRequest& request = connection.request();
    if (!request.peer.isLoopback()) {
        connection.respondText(403, QStringLiteral("The admin endpoint answers loopback only"));
        return;
    }
    // An empty configured secret refuses every request, so the endpoint is closed until one is
    // set.
    if (secret_.isEmpty() || !sameSecret(request.header("x-admin-secret"), secret_)) {
        connection.respondText(401, QStringLiteral("Wrong or missing admin secret"));
        return;
    }
    if (request.method != "POST") {
        connection.respondText(405, QStringLiteral("BotAction takes POST"));
        return;
    }
    // The body is limited to 65536 bytes. The callback holds the connection by reference, so the
    // connection must still exist when it runs.
    connection.readBody(64 * 1024, [this, &connection](const QByteArray& body) { inject(connection, body); });
}

void Admin::inject(HttpConnection& connection, const QByteArray& body) {
    const Json json = parseJson(body);
    // Tells apart two cases: an absent key gives an empty text, while a present value that is not
    // a string gives nullopt. An optional field can therefore be left out, but a number in its
    // place ends in a 400.
    const auto text = [&](const char* key) -> std::optional<QString> {
        if (!json.is_object() || !json.contains(key))
            return QString();
        if (!json[key].is_string())
            return std::nullopt;
        return qtext(json[key].get<std::string>());
    };
    const auto chat = text("ChatUUID");
    const auto action = text("Action");
    const auto target = text("MessageUUID");
    const auto avatar = text("AvatarUUID");
    auto user = text("UserUUID");
    if (!json.is_object() || !chat || !isUuidText(*chat) || !action || action->isEmpty() || !target ||
        !avatar || !user || (!user->isEmpty() && !isUuidText(*user))) {
        connection.respondText(400,
                               QStringLiteral("The body must be a JSON object with ChatUUID and Action, and "
                                              "optionally MessageUUID, AvatarUUID and UserUUID texts"));
        return;
    }
    // Covers both an absent UserUUID and an empty one; any other value has already passed the UUID
    // check.
    if (user->isEmpty())
        *user = QString::fromUtf16(kBotUserUuid);
    Json botAction = Json::object();
    botAction["Action"] = utf8(*action);
    botAction["MessageUUID"] = utf8(*target);
    botAction["AvatarUUID"] = utf8(*avatar);
    // Both ids are put in lower case, so the chat check below and the stored frame use one
    // spelling. Optional fields that were left out travel as empty strings in the action's JSON.
    const Frame frame{newUuidV7(), chat->toLower(), user->toLower(),
                      QStringLiteral("ACTION:") + qtext(botAction.dump())};
    try {
        if (!store_.chatExists(frame.chatUuid)) {
            connection.respondText(404, QStringLiteral("No such chat"));
            return;
        }
        // Stored before it is published, so a storage failure answers 500 and no listener receives
        // a frame that was not saved.
        store_.insertMessage(frame);
    } catch (const std::exception& error) {
        connection.respondText(500,
                               QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    nodes_.publish(frame);
    connection.respondJson(frameJson(frame).dump());
}

} // namespace vesk::devserver
