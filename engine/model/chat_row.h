// A chat on this device, and the signed-in account: rows of the tables Chat and Auth.
#pragma once

#include "store/sql_row.h"

#include <optional>
#include <QByteArray>
#include <QString>

namespace vesk {

struct ChatRow {
    QString chatUuid;
    QString userUuid; // this account's identity in the chat
    QString key;      // the chat's Key; never leaves the device unless shared
    QString chatName;
    QString chatAvatarUuid;
    std::optional<QString> localChatAvatar;
    std::optional<QByteArray> localChatAvatarBinary;
    QString name;       // this user's own Name in the chat
    QString avatarUuid; // this user's own avatar in the chat
    qint64 updatedAt = 0;
    // In memory only: the Name and preview of the chat's newest message, when it has one.
    std::optional<QString> lastName;
    std::optional<QString> preview;

    static ChatRow fromRow(const SqlRow& row);
    bool operator==(const ChatRow&) const = default;
};

struct AccountRow {
    QString token;
    QString email;
    QString device;
};

} // namespace vesk
