// Pages of messages from the server and the gap markers that record where the stored history may
// have a hole.
//
// The client fetches only the newest page of each chat on every connect, and only the first and
// last pages of a chat that it adds. When such a page does not reach back to the gap reference
// (the newest stored message older than the newest stored one by more than the gap window), a
// marker (a row of Discontinue) is put on the reference; when it does not reach back to the newest
// stored message, that message is marked as well. The conversation fills the hole by paging
// older messages while markers remain.
#pragma once

#include "message_tables.h"

#include <qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

// Messages this much older than the newest stored one are taken as safely before the hole.
inline constexpr qint64 kGapWindow = 180;

// A chat added from the server with its FirstLastPageMessages reply.
struct AddedChat {
    NewChat chat;
    QString pages;
};

// The gap reference of a message table, read through the given executor. Messages whose
// MessageUUID does not count for ordering (isOrderableMessageUuid) take no part.
QCoro::Task<std::optional<QString>> gapReference(SqlExecutor& db, QString table);

// Where an older page is asked for, given the oldest message shown and the chat's markers. A marker
// names a stored message above which a hole may lie: with a marker at or above the oldest message
// shown, the hole is among the shown messages, and the page is asked for below the stored message
// right above the newest such marker; else below the oldest message shown.
QCoro::Task<QString> olderPageStart(QString chatUuid, QString before, QStringList markers);

// Every stored page applies its delete actions: the messages they name are deleted with their gap
// markers, and a message named by a stored delete action is not stored again.

// Stores the newest page of every chat of a LastPageMessages reply with its gap markers, all in one
// transaction: a chat whose table is missing rolls back the whole reply. A chat's UpdatedAt rises
// to its newest new message's CreatedAt, whatever the page's order, and never goes back.
QCoro::Task<void> storeLastPages(QString reply);

// Stores a PrevPageMessages reply older than the chat's shown messages. Returns every record decoded
// from it but the removed ones, in reply order; markers whose messages it stored again are deleted and taken
// out of `markers` once the transaction has committed. Given where the page was asked for
// (olderPageStart), a marker right below that message (nothing stored between) that the page
// reaches goes too: the hole above it is filled.
QCoro::Task<QList<MessageRecord>> storePrevPage(QString chatUuid, QString reply, QStringList& markers,
                                                std::optional<QString> askedBelow = std::nullopt);

QCoro::Task<void> deleteGapMarkers(QString chatUuid, QStringList messageUuids);
// The chat's marker MessageUUIDs, newest first.
QCoro::Task<QStringList> loadGapMarkers(QString chatUuid);

// A chat joined or added from the server: its rows, its table, its first and last pages with their
// marker, and the setting "last_joined_chat_uuid", in one transaction. Its UpdatedAt is the newest
// stored message's CreatedAt, or the time of adding when it has none. Fails, storing nothing, when
// the chat is on the device already.
QCoro::Task<void> storeAddedChat(AddedChat chat);
// Chats restored from a backup, all in one transaction: one failing chat stores none.
QCoro::Task<void> storeRestoredChats(QList<AddedChat> chats);

} // namespace vesk
