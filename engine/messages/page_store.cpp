#include "page_store.h"

#include "codec/message_codec.h"
#include "core/failure.h"

#include <nlohmann/json.hpp>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

Database& db() {
    Database* database = appDatabase();
    if (!database)
        throw Failure(QStringLiteral("Database is not open"), FailureKind::Database);
    return *database;
}

Json parseReply(const QString& text, const char* verb) {
    const QByteArray utf8 = text.toUtf8();
    Json json = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    if (json.is_discarded())
        throw Failure(QStringLiteral("The %1 reply is not JSON").arg(QLatin1String(verb)),
                      FailureKind::Decoding);
    return json;
}

const Json& arrayField(const Json& object, const char* key, const char* verb) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        throw Failure(
            QStringLiteral("The %1 reply has no %2 array").arg(QLatin1String(verb), QLatin1String(key)),
            FailureKind::Decoding);
    return *it;
}

// A page holds the frames of one chat; a frame of another chat does not belong in its table.
bool belongsTo(const MessageRecord& record, const QString& chatUuid) {
    return record.chatUuid && record.chatUuid->compare(chatUuid, Qt::CaseInsensitive) == 0;
}

// Stores the frames of a chat's first page: older history, so UpdatedAt stays.
QCoro::Task<void> storeOldestFrames(Transaction& tx, QString chatUuid, QString table, const Json& frames) {
    for (const Json& frame : frames) {
        const std::optional<MessageRecord> record = co_await decodeMessage(frame, &tx);
        if (!record || !belongsTo(*record, chatUuid))
            continue;
        if (co_await isMessageStored(tx, table, record->messageUuid))
            continue;
        co_await insertServerMessage(tx, table, *record);
    }
}

// Stores the frames of a chat's newest page. The first message newly stored sets the chat's
// UpdatedAt; meeting the gap reference clears it, since the page then reaches back far enough.
QCoro::Task<void> storeNewestFrames(Transaction& tx, QString chatUuid, QString table, const Json& frames,
                                    std::optional<QString>& reference) {
    bool updated = false;
    for (const Json& frame : frames) {
        const std::optional<MessageRecord> record = co_await decodeMessage(frame, &tx);
        if (!record || !belongsTo(*record, chatUuid))
            continue;
        if (reference && record->messageUuid == *reference)
            reference.reset();
        if (co_await isMessageStored(tx, table, record->messageUuid))
            continue;
        co_await insertServerMessage(tx, table, *record);
        if (!updated) {
            co_await tx.execute(QStringLiteral("update Chat set UpdatedAt=? where ChatUUID=?"),
                                sqlArgs(record->createdAt, *record->chatUuid));
            updated = true;
        }
    }
}

QCoro::Task<void> markGap(Transaction& tx, QString chatUuid, std::optional<QString> reference) {
    if (!reference)
        co_return;
    const SqlRows existing = co_await tx.query(
        QStringLiteral("select MessageUUID from Discontinue where ChatUUID=? and MessageUUID=? limit 1"),
        sqlArgs(chatUuid, *reference));
    if (existing.isEmpty())
        co_await tx.execute(QStringLiteral("insert into Discontinue(ChatUUID,MessageUUID) values(?,?)"),
                            sqlArgs(chatUuid, *reference));
}

struct ParsedAddedChat {
    NewChat chat;
    Json first;
    Json last;
};

ParsedAddedChat parseAddedChat(AddedChat added) {
    messageTableName(added.chat.chatUuid);
    const Json pages = parseReply(added.pages, "FirstLastPageMessages");
    if (!pages.is_object())
        throw Failure(QStringLiteral("The FirstLastPageMessages reply is not a JSON object"),
                      FailureKind::Decoding);
    return ParsedAddedChat{std::move(added.chat), arrayField(pages, "First", "FirstLastPageMessages"),
                           arrayField(pages, "Last", "FirstLastPageMessages")};
}

QCoro::Task<void> storeAddedChatIn(Transaction& tx, const ParsedAddedChat& added) {
    const QString chatUuid = added.chat.chatUuid;
    const QString table = messageTableName(chatUuid);
    co_await insertChatRows(tx, added.chat);
    co_await storeOldestFrames(tx, chatUuid, table, added.first);
    std::optional<QString> reference = co_await gapReference(tx, table);
    co_await storeNewestFrames(tx, chatUuid, table, added.last, reference);
    co_await markGap(tx, chatUuid, reference);

    const QString key = QStringLiteral("last_joined_chat_uuid");
    const SqlRows setting =
        co_await tx.query(QStringLiteral("select * from Setting where K=? limit 1"), sqlArgs(key));
    if (setting.isEmpty())
        co_await tx.execute(QStringLiteral("insert into Setting(K, V) values(?,?)"), sqlArgs(key, chatUuid));
    else
        co_await tx.execute(QStringLiteral("update Setting set V=? where K=?"), sqlArgs(chatUuid, key));
}

} // namespace

QCoro::Task<std::optional<QString>> gapReference(SqlExecutor& executor, QString table) {
    const SqlRows newest = co_await executor.query(QStringLiteral("select CreatedAt from ") + table +
                                                   QStringLiteral(" order by MessageUUID desc limit 1"));
    if (newest.isEmpty())
        co_return std::nullopt;
    const qint64 before = newest.first().value(QStringLiteral("CreatedAt")).toLongLong() - kGapWindow;
    const SqlRows reference =
        co_await executor.query(QStringLiteral("select MessageUUID from ") + table +
                                    QStringLiteral(" where CreatedAt<? order by MessageUUID desc limit 1"),
                                sqlArgs(before));
    if (reference.isEmpty())
        co_return std::nullopt;
    co_return reference.first().value(QStringLiteral("MessageUUID")).toString();
}

QCoro::Task<void> storeLastPages(QString reply) {
    const Json pages = parseReply(reply, "LastPageMessages");
    if (!pages.is_array())
        throw Failure(QStringLiteral("The LastPageMessages reply is not a JSON array"),
                      FailureKind::Decoding);
    for (const Json& page : pages) {
        const auto chat = page.is_object() ? page.find("ChatUUID") : page.end();
        if (chat == page.end() || !chat->is_string())
            throw Failure(QStringLiteral("A page of the LastPageMessages reply has no ChatUUID text"),
                          FailureKind::Decoding);
        arrayField(page, "Messages", "LastPageMessages");
    }
    co_await db().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        for (const Json& page : pages) {
            const QString chatUuid = QString::fromStdString(page.at("ChatUUID").get<std::string>());
            const QString table = messageTableName(chatUuid);
            std::optional<QString> reference = co_await gapReference(tx, table);
            co_await storeNewestFrames(tx, chatUuid, table, page.at("Messages"), reference);
            co_await markGap(tx, chatUuid, reference);
        }
    });
}

QCoro::Task<QList<MessageRecord>> storePrevPage(QString chatUuid, QString reply, QStringList& markers) {
    const QString table = messageTableName(chatUuid);
    const Json frames = parseReply(reply, "PrevPageMessages");
    if (!frames.is_array())
        throw Failure(QStringLiteral("The PrevPageMessages reply is not a JSON array"),
                      FailureKind::Decoding);
    QList<MessageRecord> records;
    if (frames.empty())
        co_return records;
    // The caller's list changes only with a committed transaction.
    QStringList remaining = markers;
    co_await db().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        for (const Json& frame : frames) {
            const std::optional<MessageRecord> record = co_await decodeMessage(frame, &tx);
            if (!record || !belongsTo(*record, chatUuid))
                continue;
            records.append(*record);
            if (co_await isMessageStored(tx, table, record->messageUuid))
                continue;
            co_await insertServerMessage(tx, table, *record);
            const qsizetype marker = remaining.indexOf(record->messageUuid);
            if (marker >= 0) {
                co_await tx.execute(
                    QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID=?"),
                    sqlArgs(chatUuid, record->messageUuid));
                remaining.removeAt(marker);
            }
        }
    });
    markers = remaining;
    co_return records;
}

QCoro::Task<void> deleteGapMarkers(QString chatUuid, QStringList messageUuids) {
    co_await db().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        for (const QString& messageUuid : messageUuids)
            co_await tx.execute(QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID=?"),
                                sqlArgs(chatUuid, messageUuid));
    });
}

QCoro::Task<QStringList> loadGapMarkers(QString chatUuid) {
    const SqlRows rows = co_await db().query(
        QStringLiteral("select MessageUUID from Discontinue where ChatUUID=? order by MessageUUID desc"),
        sqlArgs(chatUuid));
    QStringList markers;
    markers.reserve(rows.size());
    for (const SqlRow& row : rows)
        markers.append(row.value(QStringLiteral("MessageUUID")).toString());
    co_return markers;
}

QCoro::Task<void> storeAddedChat(AddedChat chat) {
    const ParsedAddedChat parsed = parseAddedChat(std::move(chat));
    co_await db().transaction(
        [&](Transaction& tx) -> QCoro::Task<void> { co_await storeAddedChatIn(tx, parsed); });
}

QCoro::Task<void> storeRestoredChats(QList<AddedChat> chats) {
    QList<ParsedAddedChat> parsed;
    parsed.reserve(chats.size());
    for (AddedChat& chat : chats)
        parsed.append(parseAddedChat(std::move(chat)));
    co_await db().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        for (const ParsedAddedChat& chat : parsed)
            co_await storeAddedChatIn(tx, chat);
    });
}

} // namespace vesk
