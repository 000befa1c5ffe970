/*
 * Translates between message records and the JSON frames that travel to and from the server.
 * Outgoing records become a payload that is sealed, written as hex and put into a frame; incoming
 * frames go through a header check, a Key lookup and then either the bot action or the sealed
 * payload branch. A bad header throws, an unknown chat gives no record, and a failure after that
 * becomes a text record showing the error. Server replies are checked for shape only, leaving
 * their frames to the decoder, and a time bound decides which message UUIDs may take part in
 * ordering.
 */
#include "codec/message_codec.h"

#include "codec/json_bounds.h"
#include "core/clock.h"
#include "core/failure.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"
#include "store/database.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <QDateTime>
#include <QStringDecoder>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// Texts from QString are valid UTF-8; replace keeps a dump from throwing whatever happens.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An absent value is written as null and its key is kept, so a payload has the same keys whatever
// its kind.
Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json();
}

Json integerOrNull(const std::optional<qint64>& value) {
    return value ? Json(*value) : Json();
}

// get_ref throws when the value is not a string, so callers test the type first.
QString fromJsonText(const Json& value) {
    const auto& text = value.get_ref<const std::string&>();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

[[noreturn]] void decodingFailure(const QString& text) {
    throw Failure(text, FailureKind::Decoding);
}

// The failure names the key. While a frame is decoded, decodeWithKey turns that text into the
// message shown to the user.
QString requireText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        decodingFailure(QStringLiteral("%1 is missing or not text.").arg(QLatin1StringView(key)));
    return fromJsonText(*found);
}

qint64 requireInteger(const Json& object, const char* key) {
    const auto found = object.find(key);
    // The parser keeps large positive numbers as unsigned. 9223372036854775808 is one above the
    // qint64 maximum and would turn negative in the conversion, so it is refused; 1.0 is refused
    // as well, being a float.
    const bool fits = found != object.end() && found->is_number_integer() &&
                      (!found->is_number_unsigned() ||
                       found->get<quint64>() <= quint64(std::numeric_limits<qint64>::max()));
    if (!fits)
        decodingFailure(QStringLiteral("%1 is missing or not an integer.").arg(QLatin1StringView(key)));
    return found->get<qint64>();
}

// what names the text in the failure: "payload" or "bot action".
Json parseObject(std::string_view text, const char* what) {
    // The nesting bound applies here too, so a payload nested too deeply is reported as invalid
    // JSON.
    Json value = parseBoundedJson(text);
    if (value.is_discarded())
        decodingFailure(QStringLiteral("The %1 is not valid JSON.").arg(QLatin1StringView(what)));
    if (!value.is_object())
        decodingFailure(QStringLiteral("The %1 is not a JSON object.").arg(QLatin1StringView(what)));
    return value;
}

// Keys the kind does not list are left out.
void copyKindFields(const Json& payload, MessageRecord& record) {
    // Expects record.kind to be one of the five kinds that decodeSealedPayload admits. Whatever is
    // neither text nor markdown is read as a file, with dimensions for image and video, and a
    // thumbnail and duration for video alone. A field the kind needs must be present with the
    // right type, or decoding fails.
    const QString& kind = record.kind;
    if (kind == u"text" || kind == u"markdown") {
        record.text = requireText(payload, "Text");
        return;
    }
    record.fileUuid = requireText(payload, "FileUUID");
    record.size = requireInteger(payload, "Size");
    if (kind == u"image" || kind == u"video") {
        record.width = requireInteger(payload, "Width");
        record.height = requireInteger(payload, "Height");
    }
    record.fileName = requireText(payload, "FileName");
    if (kind == u"video") {
        record.thumbnailUuid = requireText(payload, "ThumbnailUUID");
        record.duration = requireInteger(payload, "Duration");
    }
}

void decodeBotAction(std::string_view json, MessageRecord& record) {
    // Parsed before the record is touched, so a malformed action leaves the record as frameHeader
    // made it.
    const BotAction action = parseBotAction(json);
    record.kind = QStringLiteral("text");
    // For DELETE the target UUID is put behind the prefix that deleteActionTarget looks for;
    // another action is shown as its plain name.
    record.text =
        action.action == u"DELETE" ? QString(kDeleteActionPrefix) + action.messageUuid : action.action;
    // The action carries no time of its own that is read here, so the moment of decoding is used.
    record.createdAt = nowSeconds();
    record.name = QStringLiteral("Bot");
    record.avatarUuid = action.avatarUuid;
}

void decodeSealedPayload(const QString& key, const QString& payloadText, const Json& frame,
                         MessageRecord& record) {
    const QByteArray box = fromHex(payloadText);
    // frameHeader lets a frame without UserUUID pass, as a bot action needs none, but opening the
    // box does.
    const auto user = frame.find("UserUUID");
    if (user == frame.end() || !user->is_string())
        decodingFailure(QStringLiteral("UserUUID is missing or not text."));
    // Key, ChatUUID and UserUUID must be the ones given to sealBox in buildOwnedFrame. They come
    // from the frame's header, not from the payload.
    const QByteArray plain = openBox(key, *record.chatUuid, record.userUuid, box);

    // Stateless makes a sequence cut off at the end an error; otherwise the decoder would hold it
    // back, waiting for more input.
    QStringDecoder strictUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's result is lazy: only converting it runs the check.
    const QString decoded = strictUtf8.decode(plain);
    if (strictUtf8.hasError())
        decodingFailure(QStringLiteral("The payload is not valid UTF-8."));
    const Json payload = parseObject(std::string_view(plain.constData(), size_t(plain.size())), "payload");

    const auto kind = payload.find("Kind");
    if (kind == payload.end() || !kind->is_string())
        decodingFailure(QStringLiteral("Kind is missing or not text."));
    record.kind = fromJsonText(*kind);
    static const QStringList kKnownKinds = {QStringLiteral("text"), QStringLiteral("markdown"),
                                            QStringLiteral("image"), QStringLiteral("video"),
                                            QStringLiteral("file")};
    // The failure text is the kind itself, so a message of kind "audio" would be shown as the text
    // "audio".
    if (!kKnownKinds.contains(record.kind))
        decodingFailure(record.kind);
    // Runs after record.kind is set, because the kind decides which fields are required.
    copyKindFields(payload, record);
    record.createdAt = requireInteger(payload, "CreatedAt");
    record.name = requireText(payload, "Name");
    record.avatarUuid = requireText(payload, "AvatarUUID");
}

// The record's keys that the frame itself carries; the rest comes out of the sealed payload.
MessageRecord frameHeader(const Json& frame) {
    // For a frame that is no object both iterators are set to end(), so it fails in the same test
    // as one with missing keys.
    const auto messageUuid = frame.is_object() ? frame.find("MessageUUID") : frame.end();
    const auto chatUuid = frame.is_object() ? frame.find("ChatUUID") : frame.end();
    if (messageUuid == frame.end() || !messageUuid->is_string() || chatUuid == frame.end() ||
        !chatUuid->is_string())
        throw Failure(QStringLiteral("A message frame needs a text MessageUUID and ChatUUID."),
                      FailureKind::Validation);

    MessageRecord record;
    record.messageUuid = fromJsonText(*messageUuid);
    record.chatUuid = fromJsonText(*chatUuid);
    // Optional at this stage: without it record.userUuid keeps its default and the payload branch
    // decides whether that matters.
    const auto userUuid = frame.find("UserUUID");
    if (userUuid != frame.end() && userUuid->is_string())
        record.userUuid = fromJsonText(*userUuid);
    return record;
}

// Every failure after the header becomes a text record of the failure from its sender.
MessageRecord decodeWithKey(MessageRecord record, const Json& frame, const QString& key) {
    try {
        const auto payload = frame.find("Payload");
        if (payload == frame.end() || !payload->is_string())
            decodingFailure(QStringLiteral("Payload is missing or not text."));
        const std::string& text = payload->get_ref<const std::string&>();
        // The prefix marks a payload in plain JSON, which needs no Key; other payloads are taken
        // as the hex text of a sealed box.
        if (std::string_view(text).starts_with(kBotActionPrefix))
            decodeBotAction(std::string_view(text).substr(kBotActionPrefix.size()), record);
        else
            decodeSealedPayload(key, fromJsonText(*payload), frame, record);
    } catch (...) {
        // The message is kept and shown as its failure, from its sender.
        record.kind = QStringLiteral("text");
        record.text = errorText(std::current_exception());
        record.createdAt = nowSeconds();
        // The sender's name is part of the payload that could not be read, so the UUID from the
        // frame takes its place.
        record.name = record.userUuid;
        record.avatarUuid = QString();
    }
    return record;
}

// The frame's texts that decoding reads; nothing else of it is copied, so that a frame nesting
// deeply elsewhere is never copied level by level.
Json frameTexts(const Json& frame) {
    if (!frame.is_object())
        return Json();
    Json texts = Json::object();
    // A key whose value is not text is left out, so later code sees it as missing and reports it
    // that way.
    for (const char* key : {"MessageUUID", "ChatUUID", "UserUUID", "Payload"}) {
        const auto found = frame.find(key);
        if (found != frame.end() && found->is_string())
            texts[key] = *found;
    }
    return texts;
}

// The frame's texts are a copy: the caller's frame may be gone once the Key lookup suspends.
QCoro::Task<std::optional<MessageRecord>> decodeOwnedFrame(Json frame, SqlExecutor* tx) {
    // Done before the lookup, so a frame without its two UUIDs throws even when its chat is not
    // stored.
    MessageRecord record = frameHeader(frame);
    // A given transaction is used for the lookup, so the Key is read within it; otherwise the
    // query goes to the open database. The pointer is not owned and has to stay valid while the
    // query runs.
    SqlExecutor* executor = tx ? tx : appDatabase();
    if (!executor)
        throw Failure(QStringLiteral("The database is not open."), FailureKind::Database);
    const SqlRows rows = co_await executor->query(
        QStringLiteral("select Key from Chat where ChatUUID=? limit 1"), sqlArgs(*record.chatUuid));
    // A chat that is not stored here yields no record at all, unlike a payload that cannot be
    // opened, which yields a record of its failure.
    if (rows.isEmpty())
        co_return std::nullopt;
    const QString key = rows.first().value(QStringLiteral("Key")).toString();
    co_return decodeWithKey(std::move(record), frame, key);
}

QCoro::Task<QString> buildOwnedFrame(QString key, MessageRecord record) {
    // Both the seal and the frame need the ChatUUID, so its absence is caught before either is
    // built.
    if (!record.chatUuid)
        throw Failure(QStringLiteral("A message to send needs its ChatUUID."), FailureKind::Validation);
    const QByteArray box = sealBox(key, *record.chatUuid, record.userUuid, messagePayloadBytes(record));
    co_return messageFrameText(
        MessageFrame{record.messageUuid, *record.chatUuid, record.userUuid, toHex(box)});
}

} // namespace

// Keys come out in the order they are set here, because the JSON type keeps insertion order.
// Fields are not checked against the kind: an image without a width gets a null there, which the
// reading side refuses.
Json messagePayloadJson(const MessageRecord& record) {
    Json payload = Json::object();
    payload["Kind"] = record.kind.toStdString();
    payload["Text"] = textOrNull(record.text);
    payload["FileUUID"] = textOrNull(record.fileUuid);
    payload["Size"] = integerOrNull(record.size);
    payload["Width"] = integerOrNull(record.width);
    payload["Height"] = integerOrNull(record.height);
    payload["FileName"] = textOrNull(record.fileName);
    payload["ThumbnailUUID"] = textOrNull(record.thumbnailUuid);
    payload["Duration"] = integerOrNull(record.duration);
    payload["CreatedAt"] = record.createdAt;
    payload["Name"] = record.name.toStdString();
    payload["AvatarUUID"] = record.avatarUuid.toStdString();
    return payload;
}

QByteArray messagePayloadBytes(const MessageRecord& record) {
    const std::string text = compact(messagePayloadJson(record));
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The payload must already be hex text or a prefixed bot action; it is copied in unchanged.
Json messageFrameJson(const MessageFrame& frame) {
    Json json = Json::object();
    json["MessageUUID"] = frame.messageUuid.toStdString();
    json["ChatUUID"] = frame.chatUuid.toStdString();
    json["UserUUID"] = frame.userUuid.toStdString();
    json["Payload"] = frame.payload.toStdString();
    return json;
}

QString messageFrameText(const MessageFrame& frame) {
    return QString::fromStdString(compact(messageFrameJson(frame)));
}

// Stricter than frameHeader: all four texts must be there, UserUUID and Payload included. The
// pairs tie each key to the member it fills, and a failure at any key discards what was filled
// before it.
std::optional<MessageFrame> parseMessageFrame(const Json& frame) {
    if (!frame.is_object())
        return std::nullopt;
    MessageFrame parsed;
    for (auto [key, field] :
         {std::pair{"MessageUUID", &parsed.messageUuid}, std::pair{"ChatUUID", &parsed.chatUuid},
          std::pair{"UserUUID", &parsed.userUuid}, std::pair{"Payload", &parsed.payload}}) {
        const auto found = frame.find(key);
        if (found == frame.end() || !found->is_string())
            return std::nullopt;
        *field = fromJsonText(*found);
    }
    return parsed;
}

// AvatarUUID is required for every action, MessageUUID only for DELETE, where it names the message
// to remove. For other actions messageUuid keeps its default.
BotAction parseBotAction(std::string_view json) {
    const Json object = parseObject(json, "bot action");
    BotAction action;
    action.action = requireText(object, "Action");
    if (action.action == u"DELETE")
        action.messageUuid = requireText(object, "MessageUUID");
    action.avatarUuid = requireText(object, "AvatarUUID");
    return action;
}

// The reverse of the text that decodeBotAction writes for DELETE. A prefix with nothing behind it
// names no message and gives no target.
std::optional<QString> deleteActionTarget(const MessageRecord& record) {
    if (record.kind != u"text" || !record.text || !record.text->startsWith(kDeleteActionPrefix))
        return std::nullopt;
    const QString target = record.text->mid(kDeleteActionPrefix.size());
    if (target.isEmpty())
        return std::nullopt;
    return target;
}

// A version 7 UUID starts with its time in milliseconds as 12 hex digits, split 8-4. A ceiling of
// 0x0190abcdef12 becomes "0190abcd-ef12". A UUID of that very millisecond goes on with "-7" and so
// sorts after this shorter text; thanks to the added 1, times up to nowMs plus the lead stay below
// it.
QString orderableUuidCeiling(qint64 nowMs) {
    // A clock before 1970 counts as 0, which keeps the sum from going negative ahead of the
    // unsigned conversion.
    const quint64 ceiling = quint64(std::max<qint64>(nowMs, 0) + kMessageUuidLeadMs + 1);
    const QString hex = QStringLiteral("%1").arg(ceiling & 0xffffffffffffULL, 12, 16, QLatin1Char('0'));
    return hex.left(8) + u'-' + hex.mid(8, 4);
}

bool isOrderableMessageUuid(QStringView uuid, qint64 nowMs) {
    // The length test comes first because it makes index 14, the version digit, valid to read.
    // Only version 7 begins with a time, so other versions cannot be ordered by their text.
    if (uuid.size() != 36 || uuid[14] != u'7')
        return false;
    for (qsizetype i = 0; i < uuid.size(); ++i) {
        const QChar c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !isxdigit(c.toLatin1()))
            return false;
    }
    // The same text order that the store's queries use.
    return uuid < QStringView(orderableUuidCeiling(nowMs));
}

// Uses the current clock, so a UUID refused for lying too far ahead can pass later.
bool isOrderableMessageUuid(QStringView uuid) {
    return isOrderableMessageUuid(uuid, QDateTime::currentMSecsSinceEpoch());
}

namespace {

// The verb only names the request in the failure text. Replies nested beyond the bound are
// reported as not being JSON.
Json parseReplyJson(std::string_view reply, const char* verb) {
    Json json = parseBoundedJson(reply);
    if (json.is_discarded())
        decodingFailure(QStringLiteral("The %1 reply is not JSON").arg(QLatin1StringView(verb)));
    return json;
}

// Checks that the array is there, not what it holds; the frames inside are judged one at a time
// when they are decoded.
void requireArrayField(const Json& object, const char* key, const char* verb) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        decodingFailure(QStringLiteral("The %1 reply has no %2 array")
                            .arg(QLatin1StringView(verb), QLatin1StringView(key)));
}

} // namespace

// One faulty page fails the whole reply, so a caller can read ChatUUID and Messages of each
// returned page without testing them again.
Json parseLastPagesReply(std::string_view reply) {
    Json pages = parseReplyJson(reply, "LastPageMessages");
    if (!pages.is_array())
        decodingFailure(QStringLiteral("The LastPageMessages reply is not a JSON array"));
    for (const Json& page : pages) {
        const auto chat = page.is_object() ? page.find("ChatUUID") : page.end();
        if (chat == page.end() || !chat->is_string())
            decodingFailure(QStringLiteral("A page of the LastPageMessages reply has no ChatUUID text"));
        requireArrayField(page, "Messages", "LastPageMessages");
    }
    return pages;
}

// This reply is a bare array of frames, with no page object or ChatUUID around it.
Json parsePrevPageReply(std::string_view reply) {
    Json frames = parseReplyJson(reply, "PrevPageMessages");
    if (!frames.is_array())
        decodingFailure(QStringLiteral("The PrevPageMessages reply is not a JSON array"));
    return frames;
}

// Both arrays must be present, though either may be empty.
Json parseFirstLastPagesReply(std::string_view reply) {
    Json pages = parseReplyJson(reply, "FirstLastPageMessages");
    if (!pages.is_object())
        decodingFailure(QStringLiteral("The FirstLastPageMessages reply is not a JSON object"));
    requireArrayField(pages, "First", "FirstLastPageMessages");
    requireArrayField(pages, "Last", "FirstLastPageMessages");
    return pages;
}

// The dumped string brings its own quotes, so the surrounding text adds none.
QString ackFrameText(const QString& messageUuid) {
    // Written as a JSON string, which leaves a UUID as it is and keeps a stray quote from
    // changing the frame.
    return QStringLiteral("{\"MessageUUID\":") +
           QString::fromStdString(compact(Json(messageUuid.toStdString()))) + u'}';
}

// Not a coroutine itself: the needed texts are copied out of the frame before the task exists, so
// the reference need not outlive this call.
QCoro::Task<std::optional<MessageRecord>> decodeMessage(const Json& frame, SqlExecutor* tx) {
    return decodeOwnedFrame(frameTexts(frame), tx);
}

// Does the same work without suspending, for callers that can supply Keys directly. A bad header
// throws, and a lookup without a Key gives no record.
std::optional<MessageRecord> decodeMessage(const Json& frame, const KeyLookup& keyOf) {
    MessageRecord record = frameHeader(frame);
    const std::optional<QString> key = keyOf(*record.chatUuid);
    if (!key)
        return std::nullopt;
    return decodeWithKey(std::move(record), frame, *key);
}

// The references are copied into the coroutine's own parameters, so the caller may release the Key
// and record once this returns.
QCoro::Task<QString> buildMessageFrame(const QString& key, const MessageRecord& record) {
    return buildOwnedFrame(key, record);
}

} // namespace vesk
