/*
 * Builds a ChatRow from one query row by column name, so the query has to supply the chat's
 * columns together with this user's Name and AvatarUUID.
 */
#include "chat_row.h"

#include "store/sql_row.h"

namespace vesk {

ChatRow ChatRow::fromRow(const SqlRow& row) {
    ChatRow chat;
    chat.chatUuid = row.value(QStringLiteral("ChatUUID")).toString();
    chat.userUuid = row.value(QStringLiteral("UserUUID")).toString();
    chat.key = row.value(QStringLiteral("Key")).toString();
    chat.chatName = row.value(QStringLiteral("ChatName")).toString();
    chat.chatAvatarUuid = row.value(QStringLiteral("ChatAvatarUUID")).toString();
    chat.localChatAvatar = optionalText(row.value(QStringLiteral("LocalChatAvatar")));
    chat.localChatAvatarBinary = optionalBytes(row.value(QStringLiteral("LocalChatAvatarBinary")));
    chat.name = row.value(QStringLiteral("Name")).toString();
    chat.avatarUuid = row.value(QStringLiteral("AvatarUUID")).toString();
    chat.updatedAt = row.value(QStringLiteral("UpdatedAt")).toLongLong();
    // lastName and preview are still unset here, since no column is read for them.
    return chat;
}

} // namespace vesk
