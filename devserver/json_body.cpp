#include "json_body.h"

#include "ids.h"

#include <QSet>

namespace vesk::devserver {

bool nestsDeeperThan(QByteArrayView text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

Json parseJson(QByteArrayView text) {
    if (nestsDeeperThan(text, kMaxJsonDepth))
        return Json(Json::value_t::discarded);
    return Json::parse(text.begin(), text.end(), nullptr, false);
}

std::optional<QList<QString>> parseChatList(QByteArrayView body) {
    const Json json = parseJson(body);
    if (!json.is_array())
        return std::nullopt;
    QList<QString> chats;
    QSet<QString> seen;
    for (const Json& item : json) {
        if (!item.is_string())
            return std::nullopt;
        const QString chat = qtext(item.get_ref<const std::string&>());
        if (!isUuidText(chat))
            return std::nullopt;
        const QString lower = chat.toLower();
        // A chat named twice is answered once: repeats would only multiply the reply.
        if (!seen.contains(lower)) {
            seen.insert(lower);
            chats.append(lower);
        }
    }
    return chats;
}

} // namespace vesk::devserver
