// What the local chat service reads from a peer before any handler runs: where a request head
// ends, the head itself (request line, headers, path segments and query) and a body as the verbs
// read it. Nothing here may crash, recurse without bound or accept what it promises to refuse.
#include "http_request.h"
#include "ids.h"
#include "json_body.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <QSet>
#include <vector>

using namespace vesk::devserver;

namespace {

// The deepest nesting of a parsed value, walked without recursion.
int depthOf(const Json& root) {
    int deepest = 0;
    std::vector<std::pair<const Json*, int>> pending{{&root, 1}};
    while (!pending.empty()) {
        const auto [value, depth] = pending.back();
        pending.pop_back();
        if (!value->is_structured())
            continue;
        deepest = std::max(deepest, depth);
        for (const Json& child : *value)
            pending.push_back({&child, depth + 1});
    }
    return deepest;
}

void checkHead(const QByteArray& head) {
    HttpRequest request;
    if (parseRequestHead(head, request))
        return;
    if (request.method.isEmpty() || !request.target.startsWith('/'))
        std::abort();
    if (request.contentLength && *request.contentLength < 0)
        std::abort();
    for (const auto& [name, value] : request.query)
        if (!request.queryValue(name))
            std::abort();
}

void checkBody(const QByteArray& body) {
    const Json json = parseJson(body);
    if (!json.is_discarded() && depthOf(json) > vesk::kMaxJsonDepth)
        std::abort();
    if (const auto chats = parseChatList(body)) {
        QSet<QString> seen;
        for (const QString& chat : *chats) {
            if (!isUuidText(chat) || chat != chat.toLower() || seen.contains(chat))
                std::abort();
            seen.insert(chat);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype length = requestHeadLength(bytes);
    if (length > kMaxHeadBytes || (length > 0 && !bytes.left(length).endsWith("\r\n\r\n")))
        std::abort();
    if (length > 0) {
        checkHead(bytes.left(length - 4));
        checkBody(bytes.mid(length));
    } else {
        checkBody(bytes);
    }
    (void)parseQuery(bytes);
    return 0;
}
