/*
 * Writes and reads the colon-separated texts that carry a chat, and holds the UUID test the
 * readers rely on. Writers strip colons from the names, so splitting at ":" gives back the same
 * number of fields; readers check that number and the UUID fields, but take the names as they
 * come, even empty.
 */
#include "chats/chat_texts.h"

#include <QStringList>

namespace vesk {

namespace {

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// "Team: A" becomes "Team A". With its colon left in, the line would split into seven parts and
// readChatInfoLine would refuse it.
QString withoutColons(QString text) {
    return text.remove(u':');
}

} // namespace

bool isUuidText(QStringView text) {
    if (text.size() != 36)
        return false;
    // Both would fail the digit rule below: the nil UUID has variant digit 0, the other has
    // version digit f.
    if (text == u"00000000-0000-0000-0000-000000000000" || text == u"ffffffff-ffff-ffff-ffff-ffffffffffff")
        return true;
    for (qsizetype i = 0; i < 36; ++i) {
        const QChar c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!isHexDigit(c)) {
            return false;
        }
    }
    // In the 8-4-4-4-12 layout the version digit stands at index 14 and the variant digit at index
    // 19.
    const QChar version = text[14];
    const QChar variant = text[19].toLower();
    return version >= u'0' && version <= u'8' &&
           (variant == u'8' || variant == u'9' || variant == u'a' || variant == u'b');
}

QString writeChatAndKey(const ChatRow& chat) {
    return chat.chatUuid + u':' + chat.key;
}

QString writeChatInfoLine(const ChatInfoLine& line) {
    return QStringList{
        line.chatUuid,  line.key, withoutColons(line.chatName), line.chatAvatarUuid, withoutColons(line.name),
        line.avatarUuid}
        .join(u':');
}

QString writeChatInfoLine(const ChatRow& chat) {
    return writeChatInfoLine(ChatInfoLine{chat.chatUuid, chat.key, chat.chatName, chat.chatAvatarUuid,
                                          chat.name, chat.avatarUuid});
}

std::optional<ChatAndKey> readChatAndKey(QStringView text) {
    const QList<QStringView> parts = text.trimmed().split(u':');
    if (parts.size() != 2 || !isUuidText(parts[0]) || !isUuidText(parts[1]))
        return std::nullopt;
    // The parts are views into the caller's text; toString() copies them, so the result may
    // outlive it.
    return ChatAndKey{parts[0].toString(), parts[1].toString()};
}

std::optional<ChatInfoLine> readChatInfoLine(QStringView text) {
    const QList<QStringView> parts = text.trimmed().split(u':');
    if (parts.size() != 6 || !isUuidText(parts[0]) || !isUuidText(parts[1]) || !isUuidText(parts[3]) ||
        !isUuidText(parts[5]))
        return std::nullopt;
    return ChatInfoLine{parts[0].toString(), parts[1].toString(), parts[2].toString(),
                        parts[3].toString(), parts[4].toString(), parts[5].toString()};
}

} // namespace vesk
