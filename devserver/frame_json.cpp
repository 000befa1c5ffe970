/*
 * Turns frames into JSON in two ways: as a Json value, alone or in an array, and as text built by
 * hand without that intermediate value. Both spell out the same four keys in the same order, so a
 * change to one needs the same change in the other.
 */
#include "frame_json.h"

namespace vesk::devserver {

Json frameJson(const Frame& frame) {
    Json json = Json::object();
    json["MessageUUID"] = utf8(frame.messageUuid);
    json["ChatUUID"] = utf8(frame.chatUuid);
    json["UserUUID"] = utf8(frame.userUuid);
    json["Payload"] = utf8(frame.payload);
    return json;
}

namespace {

void appendString(std::string& out, const QString& text) {
    static const char hex[] = "0123456789abcdef";
    const QByteArray bytes = text.toUtf8();
    out += '"';
    const char* run = bytes.constData();
    const char* const end = run + bytes.size();
    // Plain runs go in whole; only quotes, backslashes and control characters are escaped.
    for (const char* p = run; p != end; ++p) {
        // Unsigned, so the bytes of multi-byte UTF-8 characters count as 128 or more and pass
        // through unescaped.
        const auto byte = quint8(*p);
        if (byte >= 0x20 && byte != '"' && byte != '\\')
            continue;
        out.append(run, size_t(p - run));
        if (byte < 0x20) {
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 15];
        } else {
            out += '\\';
            out += char(byte);
        }
        run = p + 1;
    }
    out.append(run, size_t(end - run));
    out += '"';
}

} // namespace

std::string frameText(const Frame& frame) {
    std::string out;
    // Keys, quotes and punctuation take 59 bytes, within the 64. Escapes or non-ASCII text may
    // need more, which costs just a reallocation.
    out.reserve(size_t(frame.payload.size() + frame.messageUuid.size() + 2 * 36 + 64));
    out += "{\"MessageUUID\":";
    appendString(out, frame.messageUuid);
    out += ",\"ChatUUID\":";
    appendString(out, frame.chatUuid);
    out += ",\"UserUUID\":";
    appendString(out, frame.userUuid);
    out += ",\"Payload\":";
    appendString(out, frame.payload);
    out += '}';
    return out;
}

Json framesJson(const QList<Frame>& frames) {
    Json json = Json::array();
    for (const Frame& frame : frames)
        json.push_back(frameJson(frame));
    return json;
}

} // namespace vesk::devserver
