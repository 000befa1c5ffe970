// The JSON forms of message frames, keys in the order the clients write them.
#pragma once

#include "store.h"

#include <nlohmann/json.hpp>
#include <QList>

namespace vesk::devserver {

using Json = nlohmann::ordered_json;

Json frameJson(const Frame& frame);
// The compact JSON text of one frame, written directly: the relay writes one per frame.
std::string frameText(const Frame& frame);
Json framesJson(const QList<Frame>& frames);

inline std::string utf8(const QString& text) {
    return text.toStdString();
}
inline QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace vesk::devserver
