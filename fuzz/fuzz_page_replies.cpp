// The client's page replies on any input: the first byte picks the reply (0: LastPageMessages,
// 1: PrevPageMessages, 2: FirstLastPageMessages), the rest is its text. The reply is parsed as the
// page store parses it, and every frame it holds is decoded through a chat table of one chat.
// Whatever the input, parsing ends in a Failure or in frames that each decode to a record of a
// known kind, to nothing, or to a Failure.
#include "codec/message_codec.h"
#include "core/failure.h"
#include "one_chat.h"
#include "store/database.h"

#include <cstdint>
#include <cstdlib>

using namespace vesk;
using Json = nlohmann::ordered_json;

using vesk::fuzz::kChat;
using vesk::fuzz::OneChat;

namespace {

// The Key lookup completes at once, so the whole decoding does too.
QCoro::Task<void> decodeInto(const Json& frame, std::optional<MessageRecord>& record, bool& finished) {
    OneChat chats;
    try {
        record = co_await decodeMessage(frame, &chats);
    } catch (const Failure&) {
        // A frame without text identifiers fails to the caller.
    }
    finished = true;
}

void decodeFrames(const Json& frames) {
    static const QStringList kKinds = {QStringLiteral("text"), QStringLiteral("markdown"),
                                       QStringLiteral("image"), QStringLiteral("video"),
                                       QStringLiteral("file")};
    if (!frames.is_array())
        std::abort();
    for (const Json& frame : frames) {
        std::optional<MessageRecord> record;
        bool finished = false;
        decodeInto(frame, record, finished);
        if (!finished || (record && !kKinds.contains(record->kind)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0]) {
        case 0:
            for (const Json& page : parseLastPagesReply(reply))
                decodeFrames(page.at("Messages"));
            break;
        case 1:
            decodeFrames(parsePrevPageReply(reply));
            break;
        case 2: {
            const Json pages = parseFirstLastPagesReply(reply);
            decodeFrames(pages.at("First"));
            decodeFrames(pages.at("Last"));
            break;
        }
        default:
            break;
        }
    } catch (const Failure& failure) {
        if (failure.kind() != FailureKind::Decoding)
            std::abort();
    }
    return 0;
}
