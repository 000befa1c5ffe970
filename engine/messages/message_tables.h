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
#include <QSet>
#include <QString>
#include <QStringList>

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
// Of the MessageUUIDs, those the table holds.
QCoro::Task<QSet<QString>> storedMessageUuids(SqlExecutor& db, QString table, QStringList messageUuids);
// Of the MessageUUIDs, those that a delete action stored in the table names: removed messages that
// must not come back.
QCoro::Task<QSet<QString>> removedMessageUuids(SqlExecutor& db, QString table, QStringList messageUuids);
// Inserts a message that came from the server, unless its MessageUUID is stored: the fourteen
// columns without the local copies. True when it was inserted.
QCoro::Task<bool> insertServerMessage(SqlExecutor& db, QString table, const MessageRecord& record);
// The message's row and its gap marker.
QCoro::Task<void> deleteMessageRows(SqlExecutor& db, QString chatUuid, QString table, QString messageUuid);
// The chat's UpdatedAt follows its newest message and never goes back.
QCoro::Task<void> raiseUpdatedAt(SqlExecutor& db, QString chatUuid, qint64 createdAt);
// The Chat row (UpdatedAt now), the Avatar row, and the message table with its two indexes.
QCoro::Task<void> insertChatRows(SqlExecutor& db, const NewChat& chat);

// Stores an own echoed message with all its columns and raises its chat's UpdatedAt, in one
// transaction. False when the MessageUUID was stored already, also by another task in between.
QCoro::Task<bool> storeMessage(MessageRecord record);

struct ReceivedStore {
    bool inserted = false;
    // The MessageUUID that the inserted message, a delete action, removed with its gap marker
    // (also when that message was not stored).
    std::optional<QString> deletedMessageUuid;
};

// Stores a received message in one transaction: inserted unless stored already or removed by a
// stored delete action; a delete action deletes the message it names; UpdatedAt never goes back.
QCoro::Task<ReceivedStore> storeReceivedMessage(MessageRecord record);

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
// Each lookup writes only its own pair of columns, so that a thumbnail and a file stored at once
// both stay.
QCoro::Task<void> updateMessageLocalFile(QString chatUuid, QString messageUuid,
                                         std::optional<QString> localFile,
                                         std::optional<QByteArray> localFileBinary);
QCoro::Task<void> updateMessageLocalThumbnail(QString chatUuid, QString messageUuid,
                                              std::optional<QString> localThumbnail,
                                              std::optional<QByteArray> localThumbnailBinary);
QCoro::Task<void> updateMessageLocalFiles(QString chatUuid, QString messageUuid,
                                          std::optional<QString> localFile,
                                          std::optional<QByteArray> localFileBinary,
                                          std::optional<QString> localThumbnail,
                                          std::optional<QByteArray> localThumbnailBinary);

} // namespace vesk
