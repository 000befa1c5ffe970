// The texts that carry a chat from one device or person to another: `ChatAndKey` (an invitation:
// the chat's identifier and its Key) and `ChatInfoLine` (everything another device of the same
// account needs to add the chat under the same private names and avatars), and the UUID text rule
// that every reader of them applies.
#pragma once

#include <QString>
#include <QStringView>

#include "model/chat_row.h"

#include <optional>

namespace vesk {

// The nil UUID, the all-f UUID, or 36 characters of 8-4-4-4-12 hexadecimal digits of either case
// with version digit 0-8 and variant digit 8, 9, a or b.
bool isUuidText(QStringView text);

struct ChatAndKey {
    QString chatUuid;
    QString key;
};

struct ChatInfoLine {
    QString chatUuid;
    QString key;
    QString chatName;
    QString chatAvatarUuid;
    QString name;
    QString avatarUuid;
};

// Writers: the fields as stored, joined by ":"; the two names lose every ":".
QString writeChatAndKey(const ChatRow& chat);
QString writeChatInfoLine(const ChatRow& chat);
QString writeChatInfoLine(const ChatInfoLine& line);

// Readers of typed, scanned or restored text. `text` is trimmed as a whole; the parts are not.
// Nothing when the text does not split at ":" into the expected parts or a UUID part fails the rule.
std::optional<ChatAndKey> readChatAndKey(QStringView text);
std::optional<ChatInfoLine> readChatInfoLine(QStringView text);

} // namespace vesk
