// Reads and small writes on the fixed tables, all on appDatabase.
#pragma once

#include "model/chat_row.h"

#include <optional>
#include <qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

struct StickerInput {
    qint64 size = 0;
    qint64 width = 0;
    qint64 height = 0;
    QString fileName;
    QString localFile;
};

// The table name of a chat's messages: "Chat" and the ChatUUID without "-". Refuses any ChatUUID
// that is not hexadecimal digits and "-", since the name is built into statement text.
QString chatTableName(const QString& chatUuid);

// Chats
QCoro::Task<QList<ChatRow>> loadChatList();
QCoro::Task<std::optional<ChatRow>> findChat(QString chatUuid);
QCoro::Task<void> setLocalChatAvatar(QString chatUuid, QString localFile);
QCoro::Task<void> updateChatRows(QString chatUuid, QString userUuid, QString chatName, QString chatAvatarUuid,
                                 QVariant localChatAvatar, QVariant localChatAvatarBinary, QString name,
                                 QString avatarUuid, QVariant localAvatar, QVariant localAvatarBinary);

// Avatars
QCoro::Task<std::optional<SqlRow>> findAvatarRow(QString chatUuid, QString userUuid, QString avatarUuid);
QCoro::Task<void> upsertAvatar(QString chatUuid, QString userUuid, QString avatarUuid, QVariant localAvatar,
                               QVariant localAvatarBinary);

// Settings
QCoro::Task<std::optional<QString>> getSetting(QString key);
QCoro::Task<void> putSetting(QString key, QString value);

// Drafts
QCoro::Task<std::optional<QString>> loadDraft(QString chatUuid);
QCoro::Task<void> saveDraft(QString chatUuid, QString text);

// Stickers
QCoro::Task<SqlRows> loadStickers();
QCoro::Task<void> insertStickers(QList<StickerInput> stickers);
QCoro::Task<void> deleteSticker(QString localFile);
QCoro::Task<std::optional<QString>> findUploadedSticker(QString localFile, QString chatUuid);
QCoro::Task<void> insertStickerOnChat(QString localFile, QString chatUuid, QString fileUuid);

// Blocked users
QCoro::Task<bool> isBlocked(QString chatUuid, QString userUuid);
QCoro::Task<QStringList> loadBlockedUsers(QString chatUuid);
QCoro::Task<void> insertBlock(QString chatUuid, QString userUuid);

// Account
QCoro::Task<std::optional<AccountRow>> loadAuth();
QCoro::Task<void> insertAuth(QString token, QString email);

} // namespace vesk
