/*
 * Turns typed calls into SQL statements for chats, avatars, settings, drafts, stickers, blocks and
 * the account, and turns the rows back into records, texts or flags. Values travel as bound
 * parameters; the names of the message tables cannot be bound, so they pass through chatTableName
 * before they enter statement text. loadChatList joins the two kinds of table: it reads the chat
 * rows, then newestMessages fetches one message per chat for the preview. A look-up that finds no
 * row gives nullopt rather than failing. Writes that span several statements and must agree run
 * inside one transaction.
 */
#include "queries.h"

#include "core/clock.h"
#include "core/failure.h"
#include "database.h"

#include <algorithm>
#include <QHash>
#include <QRegularExpression>
#include <QUuid>

namespace vesk {

// For example, "12ab-34CD" gives "Chat12ab34CD", while "-" and the empty text are refused because
// the pattern needs a digit.
QString chatTableName(const QString& chatUuid) {
    // At least one digit: a name of "-" alone would be the fixed table Chat.
    static const QRegularExpression allowed(QStringLiteral("^[0-9a-fA-F-]*[0-9a-fA-F][0-9a-fA-F-]*$"));
    // The refused text is cut to 64 characters, so that an overlong one cannot flood the message.
    if (!allowed.match(chatUuid).hasMatch())
        throw Failure(QStringLiteral("Invalid ChatUUID: %1").arg(chatUuid.left(64)), FailureKind::Validation);
    return QStringLiteral("Chat") + QString(chatUuid).remove(u'-');
}

namespace {

// SQLite allows at most 500 terms in one compound select.
constexpr qsizetype kChatsPerPreviewQuery = 400;

// The newest message of each chat, by one compound select of each table's newest row by the
// MessageUUID index: a statement per few hundred chats instead of one per chat.
QCoro::Task<QHash<QString, SqlRow>> newestMessages(const QList<ChatRow>& chats) {
    // Keyed by ChatUUID; a chat whose table is empty yields no row and so has no entry here.
    QHash<QString, SqlRow> newest;
    // 900 chats make three statements, for the indexes 0-399, 400-799 and 800-899. An empty list
    // runs none, which matters because an empty statement text would not be a query.
    for (qsizetype from = 0; from < chats.size(); from += kChatsPerPreviewQuery) {
        const qsizetype to = std::min(chats.size(), from + kChatsPerPreviewQuery);
        QString sql;
        QVariantList args;
        for (qsizetype i = from; i < to; ++i) {
            if (i > from)
                sql += QStringLiteral(" union all ");
            // The inner select is needed because SQLite accepts order by and limit only at the end
            // of a whole compound select, not in a single term. The bound ChatUUID marks which
            // chat a row came from, as the rows of the union carry nothing else to tell them
            // apart. SQLite refuses the whole statement if one table does not exist, so each
            // listed chat needs its message table.
            sql += QStringLiteral("select ? as ChatUUID,Name,Kind,Text from (select Name,Kind,Text from ") +
                   chatTableName(chats[i].chatUuid) + QStringLiteral(" order by MessageUUID desc limit 1)");
            args.append(chats[i].chatUuid);
        }
        const SqlRows rows = co_await requireAppDatabase().query(sql, std::move(args));
        for (const SqlRow& row : rows)
            newest.insert(row.value(QStringLiteral("ChatUUID")).toString(), row);
    }
    co_return newest;
}

} // namespace

// The list keeps the order of the first query, most recently updated first; the previews are
// filled in afterwards without moving a chat.
QCoro::Task<QList<ChatRow>> loadChatList() {
    const SqlRows rows =
        co_await requireAppDatabase().query(QStringLiteral("select * from Chat order by UpdatedAt desc"));
    QList<ChatRow> chats;
    chats.reserve(rows.size());
    for (const SqlRow& row : rows)
        chats.append(ChatRow::fromRow(row));
    const QHash<QString, SqlRow> newest = co_await newestMessages(chats);
    for (ChatRow& chat : chats) {
        // A chat without messages keeps the lastName and preview that fromRow gave it.
        const auto found = newest.constFind(chat.chatUuid);
        if (found == newest.constEnd())
            continue;
        // Only text and markdown show their content; another kind shows its own name, so an
        // "image" message previews as "image". HomeState::updateChatPreview applies the same rule
        // to a live message, and the two must agree or a preview would change on reload.
        const QString kind = found->value(QStringLiteral("Kind")).toString();
        chat.lastName = found->value(QStringLiteral("Name")).toString();
        chat.preview =
            (kind == u"text" || kind == u"markdown") ? found->value(QStringLiteral("Text")).toString() : kind;
    }
    co_return chats;
}

// Unlike loadChatList, this does not look up the newest message, so lastName and preview are only
// what fromRow sets.
QCoro::Task<std::optional<ChatRow>> findChat(QString chatUuid) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from Chat where ChatUUID=?"), sqlArgs(chatUuid));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return ChatRow::fromRow(rows.first());
}

QCoro::Task<void> setLocalChatAvatar(QString chatUuid, QString localFile) {
    co_await requireAppDatabase().execute(
        QStringLiteral("update Chat set LocalChatAvatar=? where ChatUUID=?"), sqlArgs(localFile, chatUuid));
}

// Writes the chat's row and the user's Avatar row together, since the same avatar values appear in
// both. Every listed column is overwritten, and a null QVariant stores NULL, so a caller must pass
// the current value of a column it wants to keep. The lambda may capture the parameters by
// reference because they live in this coroutine's frame, which waits for the transaction.
QCoro::Task<void> updateChatRows(QString chatUuid, QString userUuid, QString chatName, QString chatAvatarUuid,
                                 QVariant localChatAvatar, QVariant localChatAvatarBinary, QString name,
                                 QString avatarUuid, QVariant localAvatar, QVariant localAvatarBinary) {
    co_await requireAppDatabase().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        co_await tx.execute(QStringLiteral("update Chat set ChatName=?,ChatAvatarUUID=?,LocalChatAvatar=?,"
                                           "LocalChatAvatarBinary=?,Name=?,AvatarUUID=? where ChatUUID=?"),
                            sqlArgs(chatName, chatAvatarUuid, localChatAvatar, localChatAvatarBinary, name,
                                    avatarUuid, chatUuid));
        // SQLite counts the rows that the where clause matches, even if their values stay the
        // same, so 0 means that the row is absent and not that nothing changed.
        const qint64 updated = co_await tx.execute(
            QStringLiteral("update Avatar set AvatarUUID=?,LocalAvatar=?,LocalAvatarBinary=? "
                           "where ChatUUID=? and UserUUID=?"),
            sqlArgs(avatarUuid, localAvatar, localAvatarBinary, chatUuid, userUuid));
        // Without an own Avatar row the new own avatar would be recorded nowhere.
        if (updated == 0)
            co_await tx.execute(
                QStringLiteral("insert into Avatar(ChatUUID, UserUUID, AvatarUUID, LocalAvatar, "
                               "LocalAvatarBinary) values(?,?,?,?,?)"),
                sqlArgs(chatUuid, userUuid, avatarUuid, localAvatar, localAvatarBinary));
    });
}

// The AvatarUUID is part of the match: if the user's row holds a different avatar, the result is
// nullopt and the local copy of that other avatar is not returned.
QCoro::Task<std::optional<SqlRow>> findAvatarRow(QString chatUuid, QString userUuid, QString avatarUuid) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from Avatar where ChatUUID=? and UserUUID=? and AvatarUUID=? limit 1"),
        sqlArgs(chatUuid, userUuid, avatarUuid));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first();
}

// Keeps one current avatar per user and chat: a new AvatarUUID replaces the former one in place,
// after which findAvatarRow no longer finds the former.
QCoro::Task<void> upsertAvatar(QString chatUuid, QString userUuid, QString avatarUuid, QVariant localAvatar,
                               QVariant localAvatarBinary) {
    co_await requireAppDatabase().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        const SqlRows rows =
            co_await tx.query(QStringLiteral("select * from Avatar where ChatUUID=? and UserUUID=?"),
                              sqlArgs(chatUuid, userUuid));
        if (rows.isEmpty())
            co_await tx.execute(
                QStringLiteral("insert into Avatar(ChatUUID, UserUUID, AvatarUUID, LocalAvatar, "
                               "LocalAvatarBinary) values(?,?,?,?,?)"),
                sqlArgs(chatUuid, userUuid, avatarUuid, localAvatar, localAvatarBinary));
        else
            co_await tx.execute(
                QStringLiteral("update Avatar set AvatarUUID=?,LocalAvatar=?,LocalAvatarBinary=? "
                               "where ChatUUID=? and UserUUID=?"),
                sqlArgs(avatarUuid, localAvatar, localAvatarBinary, chatUuid, userUuid));
    });
}

// nullopt means that the key has no row; a setting saved as empty text comes back as an empty
// string.
QCoro::Task<std::optional<QString>> getSetting(QString key) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from Setting where K=? limit 1"), sqlArgs(key));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first().value(QStringLiteral("V")).toString();
}

// One statement: two saves of one key at once cannot both find no row and both insert.
QCoro::Task<void> putSetting(QString key, QString value) {
    // The conflict clause needs a unique index or primary key on K, without which SQLite rejects
    // the statement.
    co_await requireAppDatabase().execute(
        QStringLiteral("insert into Setting(K, V) values(?,?) on conflict(K) do update set V=excluded.V"),
        sqlArgs(key, value));
}

// nullopt means that no draft was ever saved for the chat, while a cleared draft comes back as
// empty text, since saveDraft keeps its row.
QCoro::Task<std::optional<QString>> loadDraft(QString chatUuid) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from Draft where ChatUUID=? limit 1"), sqlArgs(chatUuid));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first().value(QStringLiteral("Text")).toString();
}

// The empty text is stored as it is; a draft row is never deleted.
QCoro::Task<void> saveDraft(QString chatUuid, QString text) {
    // As in putSetting, the conflict target needs a unique index, here on ChatUUID.
    co_await requireAppDatabase().execute(
        QStringLiteral("insert into Draft(ChatUUID, Text) values(?,?) "
                       "on conflict(ChatUUID) do update set Text=excluded.Text"),
        sqlArgs(chatUuid, text));
}

// Most recently used first, by the time that insertStickers sets and findUploadedSticker renews.
// Stickers with equal times come in no fixed order.
QCoro::Task<SqlRows> loadStickers() {
    co_return co_await requireAppDatabase().query(
        QStringLiteral("select * from Sticker order by last_used_at desc"));
}

QCoro::Task<void> insertStickers(QList<StickerInput> stickers) {
    // Read once before the loop, so that all stickers of one call share the same time.
    const qint64 now = nowSeconds();
    co_await requireAppDatabase().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        for (const StickerInput& sticker : stickers)
            co_await tx.execute(
                QStringLiteral("insert into Sticker(Size, Width, Height, FileName, LocalFile, "
                               "last_used_at) values(?,?,?,?,?,?)"),
                sqlArgs(sticker.size, sticker.width, sticker.height, sticker.fileName, sticker.localFile,
                        now));
    });
}

QCoro::Task<void> deleteSticker(QString localFile) {
    co_await requireAppDatabase().execute(QStringLiteral("delete from Sticker where LocalFile=?"),
                                          sqlArgs(localFile));
    // The uploads recorded for this file go too, in every chat; otherwise a sticker added later
    // under the same LocalFile would be taken as already uploaded.
    co_await requireAppDatabase().execute(QStringLiteral("delete from StickerOnChat where LocalFile=?"),
                                          sqlArgs(localFile));
}

// Not a pure read: a hit also renews the sticker's last_used_at, which moves it to the front of
// loadStickers. A miss changes nothing.
QCoro::Task<std::optional<QString>> findUploadedSticker(QString localFile, QString chatUuid) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from StickerOnChat where LocalFile=? and ChatUUID=?"),
        sqlArgs(localFile, chatUuid));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_await requireAppDatabase().execute(
        QStringLiteral("update Sticker set last_used_at=? where LocalFile=?"),
        sqlArgs(nowSeconds(), localFile));
    co_return rows.first().value(QStringLiteral("FileUUID")).toString();
}

// Records the upload that findUploadedSticker later finds for the same file and chat. There is no
// conflict clause, so look there first.
QCoro::Task<void> insertStickerOnChat(QString localFile, QString chatUuid, QString fileUuid) {
    co_await requireAppDatabase().execute(
        QStringLiteral("insert into StickerOnChat(LocalFile, ChatUUID, FileUUID) values(?,?,?)"),
        sqlArgs(localFile, chatUuid, fileUuid));
}

// MessageSync asks this in review mode for a newly stored message, and a hit keeps the message
// from being shown, though it stays stored.
QCoro::Task<bool> isBlocked(QString chatUuid, QString userUuid) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from Block where ChatUUID=? and UserUUID=? limit 1"),
        sqlArgs(chatUuid, userUuid));
    co_return !rows.isEmpty();
}

QCoro::Task<QStringList> loadBlockedUsers(QString chatUuid) {
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from Block where ChatUUID=?"), sqlArgs(chatUuid));
    QStringList users;
    for (const SqlRow& row : rows)
        users.append(row.value(QStringLiteral("UserUUID")).toString());
    co_return users;
}

QCoro::Task<void> insertBlock(QString chatUuid, QString userUuid) {
    // Blocking a user again changes nothing. The clause needs a unique index over the pair
    // ChatUUID and UserUUID.
    co_await requireAppDatabase().execute(
        QStringLiteral(
            "insert into Block(ChatUUID, UserUUID) values(?,?) on conflict(ChatUUID, UserUUID) do nothing"),
        sqlArgs(chatUuid, userUuid));
}

// nullopt means that no account is stored, which callers can tell apart from a damaged one, as
// that throws.
QCoro::Task<std::optional<AccountRow>> loadAuth() {
    const SqlRows rows = co_await requireAppDatabase().query(QStringLiteral("select * from Auth"));
    if (rows.isEmpty())
        co_return std::nullopt;
    const SqlRow& row = rows.first();
    const QVariant token = row.value(QStringLiteral("Token"));
    const QVariant email = row.value(QStringLiteral("Email"));
    const QVariant device = row.value(QStringLiteral("Device"));
    // The types are checked before toString, which would quietly turn an integer 5 into "5" and
    // let a wrong value pass as a token or device.
    for (const QVariant* value : {&token, &email, &device})
        if (value->typeId() != QMetaType::QString)
            throw Failure(QStringLiteral("The stored account is damaged"), FailureKind::Database);
    co_return AccountRow{token.toString(), email.toString(), device.toString()};
}

// Each call makes a new random Device, which then stays the same for as long as the row does. The
// row is added beside any earlier one, and loadAuth reads just the first, so the table should be
// empty beforehand.
QCoro::Task<void> insertAuth(QString token, QString email) {
    const QString device = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    co_await requireAppDatabase().execute(
        QStringLiteral("insert into Auth(Token, Email, Device) values(?,?,?)"),
        sqlArgs(token, email, device));
}

} // namespace vesk
