// The node socket's message formats on top of the sealed box: the frame, its sealed payload, the
// server's bot actions and the client's acknowledgement; decoding a received frame into a record and
// building the frame of a record to send.
//
// Wire JSON is compact and keeps its keys in the order given here.
#pragma once

#include "model/message_record.h"

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <QByteArray>
#include <qcorotask.h>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <string_view>

namespace vesk {

class SqlExecutor;

// A Payload that starts with this carries a plain BotAction instead of a sealed payload.
inline constexpr std::string_view kBotActionPrefix = "ACTION:";

// What the server side announces through a frame: "DELETE" names the message to delete.
struct BotAction {
    QString action;
    QString messageUuid;
    QString avatarUuid;

    bool operator==(const BotAction&) const = default;
};

// A text message made of this and a MessageUUID deletes that message on this device, whoever
// sent it; a bot action "DELETE" becomes such a text.
inline constexpr QLatin1StringView kDeleteActionPrefix{"DELETE:"};

// The MessageUUID that a delete action names, or none when the record is no delete action.
std::optional<QString> deleteActionTarget(const MessageRecord& record);

// The MessagePayload of a record: all twelve keys, in order, null where the record has no value.
nlohmann::ordered_json messagePayloadJson(const MessageRecord& record);
// Compact JSON text, UTF-8: the bytes that go into the sealed box.
QByteArray messagePayloadBytes(const MessageRecord& record);

nlohmann::ordered_json messageFrameJson(const MessageFrame& frame);
QString messageFrameText(const MessageFrame& frame);
// The frame when all four keys are texts.
std::optional<MessageFrame> parseMessageFrame(const nlohmann::ordered_json& frame);

// The JSON after the prefix. Throws Failure (kind Decoding) on malformed JSON or a missing text:
// Action always, MessageUUID for "DELETE", AvatarUUID always.
BotAction parseBotAction(std::string_view json);

// {"MessageUUID":"..."}, without white space.
QString ackFrameText(const QString& messageUuid);

// How far past this device's clock a MessageUUID's time may lie and still count for ordering. One
// further ahead would sort above every message sent later: it is stored, but it is never the newest
// message, a gap reference or the edge of a page.
inline constexpr qint64 kMessageUuidLeadMs = 5 * 60 * 1000;
// A text that sorts above every orderable MessageUUID (lowercase text) made by nowMs and below those
// further ahead: the first 13 characters of the UUID version 7 of nowMs + kMessageUuidLeadMs + 1.
QString orderableUuidCeiling(qint64 nowMs);
// A UUID version 7 whose time is at most kMessageUuidLeadMs past nowMs.
bool isOrderableMessageUuid(QStringView uuid, qint64 nowMs);
bool isOrderableMessageUuid(QStringView uuid);

// Page replies, parsed with bounded nesting and checked for their shape; a Failure (kind Decoding)
// names what is wrong. The frames themselves are checked by decodeMessage.
// LastPageMessages: an array of objects with a ChatUUID text and a Messages array.
nlohmann::ordered_json parseLastPagesReply(std::string_view reply);
// PrevPageMessages: an array of frames.
nlohmann::ordered_json parsePrevPageReply(std::string_view reply);
// FirstLastPageMessages: an object with the arrays First and Last.
nlohmann::ordered_json parseFirstLastPagesReply(std::string_view reply);

// The record of a received frame, or nothing when its chat is not on this device. The chat's Key is
// read through tx, or through appDatabase() when tx is null. Fails when MessageUUID or ChatUUID is no
// text or the Key cannot be read; every later failure (a damaged box, a wrong Key, malformed UTF-8 or
// JSON, an unknown Kind, a missing field) becomes a text record from the sender's UserUUID whose text
// is the failure.
QCoro::Task<std::optional<MessageRecord>> decodeMessage(const nlohmann::ordered_json& frame,
                                                        SqlExecutor* tx = nullptr);

// The same without I/O: keyOf gives the Key of a chat on this device, or nothing.
using KeyLookup = std::function<std::optional<QString>(const QString& chatUuid)>;
std::optional<MessageRecord> decodeMessage(const nlohmann::ordered_json& frame, const KeyLookup& keyOf);
// The frame text of a record: its payload sealed with key, the ChatUUID and the UserUUID. Fails when
// the record has no ChatUUID. Completes without suspending.
QCoro::Task<QString> buildMessageFrame(const QString& key, const MessageRecord& record);

} // namespace vesk
