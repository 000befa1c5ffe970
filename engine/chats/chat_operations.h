// Creating, joining, editing, leaving and deleting a chat: the server requests, the sealed avatar
// uploads, the avatar copies in the data directory and the store's rows, in the order that leaves
// nothing half-stored. Inputs are validated by the screens; what the server returns is checked here
// before it names a table, a file or a stored value.
#pragma once

#include "chats/avatar_checks.h"
#include "chats/chat_texts.h"
#include "model/chat_row.h"

#include <optional>
#include <qcorotask.h>
#include <QString>

namespace vesk {

// A chat identity handed out by CreateChat and JoinChat.
struct ChatIdentity {
    QString chatUuid;
    QString userUuid;
};

// The reply of CreateChat or JoinChat: a JSON object whose "ChatUUID" and "UserUUID" are UUID
// texts. Anything else throws a Decoding failure naming what is wrong.
ChatIdentity readChatIdentity(const QString& reply);

// What a new or joined chat is stored with: the names trimmed, both avatars picked.
struct ChatProfile {
    QString chatName;
    AvatarPick chatAvatar;
    QString name;
    AvatarPick ownAvatar;
};

// CreateChat, both avatars uploaded sealed with `key`, copied into `dataDir` under their UUIDs, and
// the chat stored with an empty message table. Returns the new ChatUUID.
QCoro::Task<QString> createChat(QString token, QString key, ChatProfile profile, QString dataDir);

// JoinChat (the reply must name the invitation's chat), both avatars uploaded and copied, the first
// and last pages fetched, and everything stored in one transaction. Returns the ChatUUID.
QCoro::Task<QString> joinChat(QString token, ChatAndKey invitation, QString userToken, ChatProfile profile,
                              QString dataDir);

// An edit of a stored chat. Only the avatars marked changed are uploaded and copied.
struct ChatEdit {
    ChatRow chat;
    ChatProfile profile;
    bool chatAvatarChanged = false;
    bool ownAvatarChanged = false;
    // LocalAvatar of the own Avatar row as loaded.
    std::optional<QString> localAvatar;
};

// Uploads what changed, then writes the Chat and own Avatar rows in one transaction. Returns the
// chat with the new values.
QCoro::Task<ChatRow> updateChat(QString token, ChatEdit edit, QString dataDir);

// LeaveChat on the server, then the chat's rows and table on this device.
QCoro::Task<void> leaveChat(QString token, QString chatUuid);
// The chat's rows and table on this device only; the membership stays.
QCoro::Task<void> deleteChatLocally(QString chatUuid);

// The two avatars of a stored chat as a screen shows them; `ownRowFound` is false when the store
// holds no Avatar row for this user's AvatarUUID.
struct StoredAvatars {
    AvatarPick chatAvatar;
    AvatarPick ownAvatar;
    std::optional<QString> localAvatar;
    bool ownRowFound = false;
};
AvatarPick storedChatAvatar(const ChatRow& chat, const QString& dataDir);
QCoro::Task<StoredAvatars> loadStoredAvatars(ChatRow chat, QString dataDir);

} // namespace vesk
