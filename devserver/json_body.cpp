/*
 * Passes outside text to the bounded JSON functions as a view, without copying it, and builds the
 * chat list check on top of parseJson.
 */
#include "json_body.h"

#include "codec/json_bounds.h"
#include "ids.h"

#include <QSet>

namespace vesk::devserver {

bool nestsDeeperThan(QByteArrayView text, int limit) {
    return !jsonDepthWithin(std::string_view(text.data(), size_t(text.size())), limit);
}

Json parseJson(QByteArrayView text) {
    return parseBoundedJson(std::string_view(text.data(), size_t(text.size())), kMaxJsonDepth);
}

// One item that is no UUID text refuses the whole list. An empty array gives an empty list, not
// nullopt.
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
        // Lowering comes before the lookup, so two spellings of one UUID count as the same chat.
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
