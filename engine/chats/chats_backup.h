// All chats of a device at once: how they compare with the account's chats on the server, leaving
// the account's chats that are not here, the backup text of this device's chats, and restoring one.
#pragma once

#include "model/chat_row.h"

#include <qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

// A JSON array of the chats' ChatInfoLines in the given order, indented by four spaces; "[]" when
// there are none.
QString encodeChatsBackup(const QList<ChatRow>& chats);

// GetChatUUIDList: the account's ChatUUIDs on the server.
QCoro::Task<QStringList> fetchServerChatUuids(QString token);

struct ChatCounts {
    int notOnDevice = 0;  // on the server's list, not stored here
    int leftOnDevice = 0; // stored here, no longer on the server's list
    bool operator==(const ChatCounts&) const = default;
};
// ChatUUIDs compare ignoring case: the server spells them in lower case.
ChatCounts compareChatLists(const QStringList& local, const QStringList& server);

// LeaveOtherChats: the account leaves every chat whose ChatUUID is not in `keep`. No time limit.
QCoro::Task<void> leaveOtherChats(QString token, QStringList keep);

// Fetches every chat of a backup text one after another, then stores them all in one transaction;
// one failure stores none. Returns how many chats were stored. Avatar files go into `dataDir`.
QCoro::Task<int> restoreChatsBackup(QString text, QString token, QString dataDir, bool chinese);

} // namespace vesk
