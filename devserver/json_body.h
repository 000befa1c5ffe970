// JSON that arrives from outside: request bodies and socket signals. Text nested deeper than a
// few dozen levels is refused before a parser sees it, so that no parse, copy or destruction of
// a value recurses without bound.
#pragma once

#include "codec/json_bounds.h"
#include "frame_json.h"

#include <optional>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace vesk::devserver {

// True when arrays and objects, counted outside strings, nest deeper than `limit`.
bool nestsDeeperThan(QByteArrayView text, int limit);

// The parsed value; a discarded value when the text is not JSON or nests deeper than
// kMaxJsonDepth.
Json parseJson(QByteArrayView text);

// A body that is a JSON array of ChatUUID texts: each chat once, in lower case, in the order of
// its first mention; nullopt for anything else.
std::optional<QList<QString>> parseChatList(QByteArrayView body);

} // namespace vesk::devserver
