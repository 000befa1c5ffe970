// decodeMessage on any input. The first byte picks what the rest is:
//   0: the plaintext of a box sealed for the stored chat, so that the UTF-8, JSON and field checks
//      after the tag are reached;
//   1: the frame's Payload text as it stands (hexadecimal or "ACTION:" and a bot action);
//   2: the whole frame's JSON text.
// Whatever the input, decoding ends in a record of a known kind, in nothing, or in a Failure.
#include "codec/message_codec.h"
#include "core/failure.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"
#include "one_chat.h"
#include "store/database.h"

#include <cstdint>
#include <cstdlib>

using namespace vesk;
using Json = nlohmann::ordered_json;

using vesk::fuzz::kChat;
using vesk::fuzz::kKey;
using vesk::fuzz::OneChat;

namespace {

const QString kUser = QStringLiteral("5b6e2f10-93ad-4c7e-8b21-0f4d6a9c3e72");

Json frameWithPayload(const std::string& payload) {
    Json frame = Json::object();
    frame["MessageUUID"] = "0190f3a3-1111-7000-8000-000000000001";
    frame["ChatUUID"] = kChat.toStdString();
    frame["UserUUID"] = kUser.toStdString();
    frame["Payload"] = payload;
    return frame;
}

// The Key lookup completes at once, so the whole decoding does too.
QCoro::Task<void> decodeInto(Json frame, std::optional<MessageRecord>& record, bool& finished) {
    OneChat chats;
    try {
        record = co_await decodeMessage(frame, &chats);
    } catch (const Failure&) {
        // A frame without text identifiers fails to the caller; that is an answer too.
    }
    finished = true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const auto* rest = reinterpret_cast<const char*>(data + 1);
    const auto restSize = qsizetype(size - 1);
    Json frame;
    switch (data[0]) {
    case 0:
        frame =
            frameWithPayload(toHex(sealBox(kKey, kChat, kUser, QByteArray(rest, restSize))).toStdString());
        break;
    case 1:
        // A received frame's texts are valid UTF-8: the socket's JSON reader has checked them.
        frame = frameWithPayload(QString::fromUtf8(rest, restSize).toStdString());
        break;
    case 2:
        frame = Json::parse(rest, rest + restSize, nullptr, false);
        if (frame.is_discarded())
            return 0;
        break;
    default:
        return 0;
    }

    std::optional<MessageRecord> record;
    bool finished = false;
    decodeInto(std::move(frame), record, finished);
    if (!finished)
        std::abort();
    static const QStringList kKinds = {QStringLiteral("text"), QStringLiteral("markdown"),
                                       QStringLiteral("image"), QStringLiteral("video"),
                                       QStringLiteral("file")};
    if (record && !kKinds.contains(record->kind))
        std::abort();
    return 0;
}
