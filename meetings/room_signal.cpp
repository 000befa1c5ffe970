/*
 * Converts room frames and payloads between JSON text and typed values, and seals the payloads for
 * one chat. Incoming bytes go through parseObject first; the typed readers then pull fields out
 * with textField, and data of the wrong shape leaves through invalid as a Decoding failure.
 * Outgoing values take the reverse path: descriptionJson or candidateJson makes the bytes,
 * PayloadSeal turns them into hexadecimal text, and signalFrame wraps that text as the Payload.
 */
#include "room_signal.h"

#include "core/failure.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"

#include <QStringDecoder>

namespace vesk::room {

namespace {

QString text(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

void invalid(const QString& text) {
    throw Failure(text, FailureKind::Decoding);
}

QString textField(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        invalid(QStringLiteral("The room signal has no text %1").arg(QLatin1String(name)));
    return text(found->get<std::string>());
}

Json parseObject(const QByteArray& bytes, const QString& what) {
    // The last argument turns off the parser's exceptions: bad text gives a discarded value, which
    // the check below reports as a Failure like other bad input.
    Json json = Json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        invalid(QStringLiteral("%1 is not a JSON object").arg(what));
    return json;
}

// For the value 3, both 3 and 3.0 match; 3.5 and the text "3" do not.
bool kindIs(const Json& kind, int value) {
    if (kind.is_number_integer())
        return kind.get<long long>() == value;
    if (kind.is_number_float())
        return kind.get<double>() == double(value);
    return false;
}

webrtc::SessionDescription sessionDescription(const Json& payload) {
    return webrtc::SessionDescription{textField(payload, "sdp"), textField(payload, "type")};
}

// Only the candidate text is required. A missing or null sdpMid or sdpMLineIndex leaves that
// optional unset.
webrtc::IceCandidate iceCandidate(const Json& payload) {
    webrtc::IceCandidate candidate;
    candidate.candidate = textField(payload, "candidate");
    if (const auto mid = payload.find("sdpMid"); mid != payload.end() && !mid->is_null()) {
        if (!mid->is_string())
            invalid(QStringLiteral("The candidate's sdpMid is not text"));
        candidate.sdpMid = text(mid->get<std::string>());
    }
    if (const auto index = payload.find("sdpMLineIndex"); index != payload.end() && !index->is_null()) {
        // The range is checked before the narrowing to int: 0 and 1000 pass, while -1, 1001 and
        // 1.0 fail.
        if (!index->is_number_integer() || index->get<long long>() < 0 || index->get<long long>() > 1000)
            invalid(QStringLiteral("The candidate's sdpMLineIndex is not a media line index"));
        candidate.sdpMLineIndex = int(index->get<long long>());
    }
    return candidate;
}

QByteArray descriptionJson(const webrtc::SessionDescription& description) {
    Json payload = Json::object();
    payload["sdp"] = utf8(description.sdp);
    payload["type"] = utf8(description.type);
    return QByteArray::fromStdString(payload.dump());
}

QByteArray candidateJson(const webrtc::IceCandidate& candidate) {
    Json payload = Json::object();
    payload["candidate"] = utf8(candidate.candidate.value_or(QString()));
    // An unset optional is written as null, which iceCandidate reads back as unset.
    payload["sdpMid"] = candidate.sdpMid ? Json(utf8(*candidate.sdpMid)) : Json(nullptr);
    payload["sdpMLineIndex"] = candidate.sdpMLineIndex ? Json(*candidate.sdpMLineIndex) : Json(nullptr);
    return QByteArray::fromStdString(payload.dump());
}

QString signalFrame(SignalKind kind, const QString& member, const QString& payload) {
    // Json is an ordered type, so the order of these assignments is the key order in the text.
    Json frame = Json::object();
    frame["Kind"] = int(kind);
    frame["Member"] = utf8(member);
    frame["Payload"] = utf8(payload);
    return QString::fromStdString(frame.dump());
}

// The box is bound to this user's UUID; open has to pass the same UUID, taken from the sender's
// memberId, in the same place.
QString PayloadSeal::seal(const QByteArray& json) const {
    return toHex(sealBox(chat_.key, chat_.chatUuid, chat_.userUuid, json));
}

QByteArray PayloadSeal::open(const QString& payload, const QString& memberId) const {
    // The sender's identity in the chat is the part of its memberId before the first ":".
    const QString userUuid = memberId.section(u':', 0, 0);
    const QByteArray plain = openBox(chat_.key, chat_.chatUuid, userUuid, fromHex(payload));
    // The decoding is only a check; the caller gets the original bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(plain);
    if (decoder.hasError())
        invalid(QStringLiteral("The payload is not UTF-8 text"));
    Q_UNUSED(decoded);
    return plain;
}

} // namespace vesk::room
