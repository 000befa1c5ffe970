// Bringing a chat from another device of the same account: its ChatInfoLine names the chat, its Key
// and this account's private names and avatars there; the server gives this account's identity in
// the chat and the first and newest pages.
#pragma once

#include "chats/chat_texts.h"
#include "messages/page_store.h"

#include <qcorotask.h>
#include <QString>

namespace vesk {

// Everything one chat of a line needs before it is stored: GetChat, the chat avatar and the own
// avatar opened under the line's Key, FirstLastPageMessages; the two avatars are written into
// `dataDir` under their UUIDs (created or replaced). The chat is stored under the server's
// ChatUUID, which must be the line's ignoring case. Nothing reaches the database.
QCoro::Task<AddedChat> fetchChatFromInfo(ChatInfoLine line, QString token, QString dataDir);

// The whole add of a typed or pasted line: validation, fetch, one storeAddedChat transaction.
// Returns the stored ChatUUID. Failures carry the text to show (kind Validation for the line's own).
QCoro::Task<QString> addChatFromInfo(QString text, QString token, QString dataDir, bool chinese);

} // namespace vesk
