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

Json framesJson(const QList<Frame>& frames) {
    Json json = Json::array();
    for (const Frame& frame : frames)
        json.push_back(frameJson(frame));
    return json;
}

} // namespace vesk::devserver
