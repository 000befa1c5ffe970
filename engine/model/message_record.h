// A message as the client keeps it: decoded from a frame, read from a chat's table, or pending.
#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

namespace vesk {

struct MessageRecord {
    QString messageUuid;
    std::optional<QString> chatUuid; // rows read back from a chat's table carry none
    QString userUuid;
    QString kind; // "text", "markdown", "image", "video" or "file"
    std::optional<QString> text;
    std::optional<QString> fileUuid;
    std::optional<qint64> size;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<QString> fileName;
    std::optional<QString> thumbnailUuid;
    std::optional<qint64> duration;
    // This device's copies of the attachment and thumbnail: a name in the data directory, or
    // "full:" and an absolute path while an own upload waits for its echo.
    std::optional<QString> localFile;
    std::optional<QByteArray> localFileBinary;
    std::optional<QString> localThumbnail;
    std::optional<QByteArray> localThumbnailBinary;
    qint64 createdAt = 0;
    QString name;
    QString avatarUuid;

    // In memory only: the send state of an own message (0 waiting, 1..100 uploading, -1 failed);
    // none once confirmed or for received messages.
    std::optional<int> sending;

    bool operator==(const MessageRecord&) const = default;
};

// The node socket's text frame. Payload is the hexadecimal sealed payload, "" in the server's
// echo, or "ACTION:" and a bot action.
struct MessageFrame {
    QString messageUuid;
    QString chatUuid;
    QString userUuid;
    QString payload;

    bool operator==(const MessageFrame&) const = default;
};

} // namespace vesk
