// The room socket's wire format: RoomSignal frames as JSON text, and the sealed payloads of the
// offers, answers and candidates that the server relays without being able to read them.
#pragma once

#include "model/chat_row.h"
#include "platform/webrtc.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace vesk::room {

using Json = nlohmann::ordered_json;

enum SignalKind { MemberList = 1, MemberJoined = 2, Offer = 3, Answer = 4, Candidate = 5 };

// The JSON object in `bytes`; fails with "<what> is not a JSON object".
Json parseObject(const QByteArray& bytes, const QString& what);
// A text field of a signal or payload; fails when it is missing or of another type.
QString textField(const Json& object, const char* name);
// Whether Kind is this integer (a whole number in floating point counts too).
bool kindIs(const Json& kind, int value);
[[noreturn]] void invalid(const QString& text);

webrtc::SessionDescription sessionDescription(const Json& payload);
webrtc::IceCandidate iceCandidate(const Json& payload);
QByteArray descriptionJson(const webrtc::SessionDescription& description);
QByteArray candidateJson(const webrtc::IceCandidate& candidate);

// A frame this client writes: the keys in the order Kind, Member, Payload.
QString signalFrame(SignalKind kind, const QString& member, const QString& payload);

// Seals payloads under the chat's Key and this device's identity, and opens those of a member.
class PayloadSeal {
public:
    explicit PayloadSeal(ChatRow chat) : chat_(std::move(chat)) {}
    // The lowercase hexadecimal text of the sealed box of these JSON bytes.
    QString seal(const QByteArray& json) const;
    // The plain bytes of a payload that `memberId` sealed; they must be UTF-8 text.
    QByteArray open(const QString& payload, const QString& memberId) const;

private:
    ChatRow chat_;
};

} // namespace vesk::room
