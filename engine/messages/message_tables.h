// Every chat keeps its messages in a table of its own, created with the chat's rows and dropped
// with them. These are the statements on those tables; the pages from the server and the gap
// markers are in page_store.h.
#pragma once

#include "model/message_record.h"
#include "store/database.h"

#include <optional>
#include <QByteArray>
#include <qcorotask.h>
#include <QList>
#include <QString>

namespace vesk {

// The rows of a chat that is new on this device: the Chat row and this user's Avatar row.
struct NewChat {
    QString chatUuid;
    QString userUuid;
    QString key;
    QString chatName;
    QString chatAvatarUuid;
    std::optional<QString> localChatAvatar;
    std::optional<QByteArray> localChatAvatarBinary;
    QString name;
    QString avatarUuid;
    std::optional<QString> localAvatar;
    std::optional<QByteArray> localAvatarBinary;
};

// The message table's name for a chat, refused (kind Validation) for anything but hexadecimal
// digits and "-", since it is built into statement text.
QString messageTableName(const QString& chatUuid);

// A row of a message table as a record (without ChatUUID).
MessageRecord messageRecordFromRow(const SqlRow& row);

// The stored-test of every insert: the table holds the MessageUUID already.
QCoro::Task<bool> isMessageStored(SqlExecutor& db, QString table, QString messageUuid);
// Inserts a message that came from the server: the fourteen columns without the local copies.
QCoro::Task<void> insertServerMessage(SqlExecutor& db, QString table, const MessageRecord& record);
// The Chat row (UpdatedAt now), the Avatar row, and the message table with its two indexes.
QCoro::Task<void> insertChatRows(SqlExecutor& db, const NewChat& chat);

// Stores a received or echoed message with its chat's UpdatedAt. False when the MessageUUID was
// stored already; a MessageUUID stored by another task in between fails on the unique column.
QCoro::Task<bool> storeMessage(MessageRecord record);

// A chat created on this device: its rows and an empty message table, in one transaction.
QCoro::Task<void> insertNewChat(NewChat chat);
// Removes the chat's Chat, Avatar and gap-marker rows and drops its message table.
QCoro::Task<void> deleteChatRows(QString chatUuid);

// Up to 100 rows, newest first; with a MessageUUID, the rows older than it.
QCoro::Task<QList<MessageRecord>> loadLocalPage(QString chatUuid,
                                                std::optional<QString> before = std::nullopt);
// The message and its gap marker, if any.
QCoro::Task<void> deleteMessage(QString chatUuid, QString messageUuid);
// Text and markdown messages whose Text is LIKE %keyword% ("%" and "_" act as wildcards, ASCII
// letters match in either case), newest first.
QCoro::Task<QList<MessageRecord>> searchMessages(QString chatUuid, QString keyword);
// The Name and AvatarUUID of the member's newest stored message; fails when there is none.
QCoro::Task<QString> latestMemberName(QString chatUuid, QString userUuid);
QCoro::Task<QString> latestMemberAvatarUuid(QString chatUuid, QString userUuid);
QCoro::Task<void> updateMessageLocalFiles(QString chatUuid, QString messageUuid,
                                          std::optional<QString> localFile,
                                          std::optional<QByteArray> localFileBinary,
                                          std::optional<QString> localThumbnail,
                                          std::optional<QByteArray> localThumbnailBinary);

} // namespace vesk
