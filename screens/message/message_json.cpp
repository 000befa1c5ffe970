/*
 * Serialises a message record to compact JSON on one line, with absent optional fields left out.
 */
#include "message_json.h"

#include <nlohmann/json.hpp>

namespace vesk {

QString messageRecordJson(const MessageRecord& record) {
    // The ordered variant keeps keys in insertion order, so the order of the statements below is
    // the order in the output.
    nlohmann::ordered_json json;
    // An absent value writes no key at all, not null; a present but empty string is still written
    // as "".
    const auto text = [&](const char* key, const std::optional<QString>& value) {
        if (value)
            json[key] = value->toStdString();
    };
    const auto number = [&](const char* key, const std::optional<qint64>& value) {
        if (value)
            json[key] = *value;
    };
    json["MessageUUID"] = record.messageUuid.toStdString();
    text("ChatUUID", record.chatUuid);
    json["UserUUID"] = record.userUuid.toStdString();
    json["Kind"] = record.kind.toStdString();
    text("Text", record.text);
    text("FileUUID", record.fileUuid);
    number("Size", record.size);
    number("Width", record.width);
    number("Height", record.height);
    text("FileName", record.fileName);
    text("ThumbnailUUID", record.thumbnailUuid);
    number("Duration", record.duration);
    json["CreatedAt"] = record.createdAt;
    json["Name"] = record.name.toStdString();
    json["AvatarUUID"] = record.avatarUuid.toStdString();
    return QString::fromStdString(json.dump());
}

} // namespace vesk
