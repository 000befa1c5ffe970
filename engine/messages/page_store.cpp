#include "page_store.h"

#include "codec/message_codec.h"
#include "core/failure.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// A list bound as one parameter, read back with json_each.
QString jsonList(const QStringList& values) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

Database& db() {
    Database* database = appDatabase();
    if (!database)
        throw Failure(QStringLiteral("Database is not open"), FailureKind::Database);
    return *database;
}

std::string utf8Of(const QString& text) {
    return text.toStdString();
}

// A page holds the frames of one chat; a frame of another chat does not belong in its table.
bool belongsTo(const MessageRecord& record, const QString& chatUuid) {
    return record.chatUuid && record.chatUuid->compare(chatUuid, Qt::CaseInsensitive) == 0;
}

// The records of a page's frames, decoded through the transaction, in page order; frames that
// decode to nothing or to another chat are left out.
QCoro::Task<QList<MessageRecord>> decodePage(Transaction& tx, QString chatUuid, const Json& frames) {
    QList<MessageRecord> records;
    for (const Json& frame : frames) {
        std::optional<MessageRecord> record = co_await decodeMessage(frame, &tx);
        if (record && belongsTo(*record, chatUuid))
            records.append(std::move(*record));
    }
    co_return records;
}

// A removed message stays removed: takes away the page's messages that a delete action of the page
// or one stored earlier names, and the messages those of the page name, all with their gap
// markers. Returns their MessageUUIDs.
QCoro::Task<QSet<QString>> removeNamedMessages(Transaction& tx, QString chatUuid, QString table,
                                               const QList<MessageRecord>& records) {
    QSet<QString> removed;
    for (const MessageRecord& record : records)
        if (const std::optional<QString> target = deleteActionTarget(record))
            removed.insert(*target);
    QStringList others;
    for (const MessageRecord& record : records)
        if (!removed.contains(record.messageUuid))
            others.append(record.messageUuid);
    removed.unite(co_await removedMessageUuids(tx, table, others));
    if (removed.isEmpty())
        co_return removed;
    const QString list = jsonList(QStringList(removed.cbegin(), removed.cend()));
    co_await tx.execute(QStringLiteral("delete from ") + table +
                            QStringLiteral(" where MessageUUID in (select value from json_each(?))"),
                        sqlArgs(list));
    co_await tx.execute(QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID in "
                                       "(select value from json_each(?))"),
                        sqlArgs(chatUuid, list));
    co_return removed;
}

// The MessageUUIDs that count for ordering: a UUID version 7 not far past this device's clock.
// A far-future one would otherwise be the newest message for good and hide every later hole.
QString orderableCondition() {
    return QStringLiteral("MessageUUID<? and substr(MessageUUID,15,1)='7'");
}

QString orderableCeiling() {
    return orderableUuidCeiling(QDateTime::currentMSecsSinceEpoch());
}

// The newest stored message that counts for ordering.
QCoro::Task<std::optional<QString>> newestOrderable(SqlExecutor& executor, QString table) {
    const SqlRows rows = co_await executor.query(QStringLiteral("select MessageUUID from ") + table +
                                                     QStringLiteral(" where ") + orderableCondition() +
                                                     QStringLiteral(" order by MessageUUID desc limit 1"),
                                                 sqlArgs(orderableCeiling()));
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return rows.first().value(QStringLiteral("MessageUUID")).toString();
}

struct StoredPage {
    QList<MessageRecord> kept;             // the page's records but the removed ones, in page order
    QStringList inserted;                  // MessageUUIDs newly stored, in page order
    std::optional<qint64> newestCreatedAt; // of the newest message newly stored
    QString newestUuid;
};

// Inserts the page's messages that are neither stored nor removed.
QCoro::Task<StoredPage> insertPage(Transaction& tx, QString table, const QList<MessageRecord>& records,
                                   const QSet<QString>& removed) {
    QStringList candidates;
    for (const MessageRecord& record : records)
        if (!removed.contains(record.messageUuid))
            candidates.append(record.messageUuid);
    const QSet<QString> stored = co_await storedMessageUuids(tx, table, candidates);
    StoredPage page;
    for (const MessageRecord& record : records) {
        if (removed.contains(record.messageUuid))
            continue;
        page.kept.append(record);
        if (stored.contains(record.messageUuid))
            continue;
        if (!co_await insertServerMessage(tx, table, record))
            continue;
        page.inserted.append(record.messageUuid);
        // A far-future MessageUUID does not make its CreatedAt the chat's time.
        if (isOrderableMessageUuid(record.messageUuid) &&
            (!page.newestCreatedAt || record.messageUuid > page.newestUuid)) {
            page.newestCreatedAt = record.createdAt;
            page.newestUuid = record.messageUuid;
        }
    }
    co_return page;
}

QCoro::Task<void> markGap(Transaction& tx, QString chatUuid, std::optional<QString> reference);

// Stores a chat's newest page. The page's delete actions apply first; the gap reference is then
// cleared when the page reaches back to it, else marked. A page that does not reach back to the
// newest message stored before it leaves a hole between the two that the reference need not cover
// (a burst younger than the gap window has no reference): that message is marked too, and paging
// older from just above it fills the hole.
QCoro::Task<StoredPage> storeNewestPage(Transaction& tx, QString chatUuid, QString table,
                                        const Json& frames) {
    const QList<MessageRecord> records = co_await decodePage(tx, chatUuid, frames);
    const QSet<QString> removed = co_await removeNamedMessages(tx, chatUuid, table, records);
    std::optional<QString> reference = co_await gapReference(tx, table);
    for (const MessageRecord& record : records)
        if (reference && record.messageUuid == *reference)
            reference.reset();
    // Only a page with messages can leave a hole above the newest stored one.
    std::optional<QString> newestBefore;
    if (!records.isEmpty())
        newestBefore = co_await newestOrderable(tx, table);
    StoredPage page = co_await insertPage(tx, table, records, removed);
    co_await markGap(tx, chatUuid, reference);
    if (newestBefore) {
        const bool reachesBack =
            std::any_of(page.kept.cbegin(), page.kept.cend(), [&](const MessageRecord& r) {
                return isOrderableMessageUuid(r.messageUuid) && r.messageUuid <= *newestBefore;
            });
        if (!reachesBack && !page.kept.isEmpty())
            co_await markGap(tx, chatUuid, newestBefore);
    }
    co_return page;
}

QCoro::Task<void> markGap(Transaction& tx, QString chatUuid, std::optional<QString> reference) {
    if (!reference)
        co_return;
    co_await tx.execute(
        QStringLiteral("insert into Discontinue(ChatUUID,MessageUUID) select ?,? where not exists "
                       "(select 1 from Discontinue where ChatUUID=? and MessageUUID=?)"),
        sqlArgs(chatUuid, *reference, chatUuid, *reference));
}

struct ParsedAddedChat {
    NewChat chat;
    Json pages; // First and Last
};

ParsedAddedChat parseAddedChat(AddedChat added) {
    messageTableName(added.chat.chatUuid);
    Json pages = parseFirstLastPagesReply(utf8Of(added.pages));
    return ParsedAddedChat{std::move(added.chat), std::move(pages)};
}

QCoro::Task<void> storeAddedChatIn(Transaction& tx, const ParsedAddedChat& added) {
    const QString chatUuid = added.chat.chatUuid;
    const QString table = messageTableName(chatUuid);
    co_await insertChatRows(tx, added.chat);
    const QList<MessageRecord> oldest = co_await decodePage(tx, chatUuid, added.pages.at("First"));
    const QSet<QString> removed = co_await removeNamedMessages(tx, chatUuid, table, oldest);
    const StoredPage first = co_await insertPage(tx, table, oldest, removed);
    const StoredPage last = co_await storeNewestPage(tx, chatUuid, table, added.pages.at("Last"));
    // The Chat row's time of adding gives way to the newest message's.
    std::optional<qint64> updatedAt = last.newestCreatedAt;
    if (!updatedAt || (first.newestCreatedAt && first.newestUuid > last.newestUuid))
        updatedAt = first.newestCreatedAt;
    if (updatedAt)
        co_await tx.execute(QStringLiteral("update Chat set UpdatedAt=? where ChatUUID=?"),
                            sqlArgs(*updatedAt, chatUuid));
    co_await tx.execute(
        QStringLiteral("insert into Setting(K, V) values(?,?) on conflict(K) do update set V=excluded.V"),
        sqlArgs(QStringLiteral("last_joined_chat_uuid"), chatUuid));
}

} // namespace

QCoro::Task<std::optional<QString>> gapReference(SqlExecutor& executor, QString table) {
    // Only messages that count for ordering: a far-future MessageUUID is neither the newest
    // message nor the reference. One statement, as every chat's newest page asks for it at each
    // connect. "+CreatedAt" keeps the planner off the CreatedAt index: walking the MessageUUID
    // index from the newest end stops at the first older message, where a CreatedAt range would
    // sort nearly the whole table.
    const QString ceiling = orderableCeiling();
    const SqlRows reference = co_await executor.query(
        QStringLiteral("select MessageUUID from ") + table +
            QStringLiteral(" where +CreatedAt<(select CreatedAt from ") + table + QStringLiteral(" where ") +
            orderableCondition() + QStringLiteral(" order by MessageUUID desc limit 1)-? and ") +
            orderableCondition() + QStringLiteral(" order by MessageUUID desc limit 1"),
        sqlArgs(ceiling, kGapWindow, ceiling));
    if (reference.isEmpty())
        co_return std::nullopt;
    co_return reference.first().value(QStringLiteral("MessageUUID")).toString();
}

QCoro::Task<QString> olderPageStart(QString chatUuid, QString before, QStringList markers) {
    std::optional<QString> newest;
    for (const QString& marker : markers)
        if (marker >= before && (!newest || marker > *newest))
            newest = marker;
    if (!newest)
        co_return before;
    const SqlRows above =
        co_await db().query(QStringLiteral("select MessageUUID from ") + messageTableName(chatUuid) +
                                QStringLiteral(" where MessageUUID>? order by MessageUUID limit 1"),
                            sqlArgs(*newest));
    if (above.isEmpty())
        co_return before;
    co_return above.first().value(QStringLiteral("MessageUUID")).toString();
}

QCoro::Task<void> storeLastPages(QString reply) {
    const Json pages = parseLastPagesReply(utf8Of(reply));
    co_await db().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        for (const Json& page : pages) {
            const QString chatUuid = QString::fromStdString(page.at("ChatUUID").get<std::string>());
            const QString table = messageTableName(chatUuid);
            const StoredPage stored = co_await storeNewestPage(tx, chatUuid, table, page.at("Messages"));
            if (stored.newestCreatedAt)
                co_await raiseUpdatedAt(tx, chatUuid, *stored.newestCreatedAt);
        }
    });
}

namespace {

// A page is a run of the server's messages without a gap. Asked for below the stored message right
// above a marker (olderPageStart), it has filled the hole above the marked message once it reaches
// it. The markers that qualify, read before the page is stored.
QCoro::Task<QStringList> markersFilledBy(Transaction& tx, QString table, const QList<MessageRecord>& kept,
                                         QStringList markers, QString askedBelow) {
    QStringList filled;
    for (const QString& marker : markers) {
        const bool reached = std::any_of(kept.cbegin(), kept.cend(),
                                         [&](const MessageRecord& r) { return r.messageUuid <= marker; });
        if (!reached || marker >= askedBelow)
            continue;
        const SqlRows between =
            co_await tx.query(QStringLiteral("select 1 from ") + table +
                                  QStringLiteral(" where MessageUUID>? and MessageUUID<? limit 1"),
                              sqlArgs(marker, askedBelow));
        if (between.isEmpty())
            filled.append(marker);
    }
    co_return filled;
}

} // namespace

QCoro::Task<QList<MessageRecord>> storePrevPage(QString chatUuid, QString reply, QStringList& markers,
                                                std::optional<QString> askedBelow) {
    const QString table = messageTableName(chatUuid);
    const Json frames = parsePrevPageReply(utf8Of(reply));
    QList<MessageRecord> records;
    if (frames.empty())
        co_return records;
    // The caller's list changes only with a committed transaction.
    QStringList remaining = markers;
    co_await db().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        const QList<MessageRecord> decoded = co_await decodePage(tx, chatUuid, frames);
        const QSet<QString> removed = co_await removeNamedMessages(tx, chatUuid, table, decoded);
        for (const QString& messageUuid : removed)
            remaining.removeAll(messageUuid);
        QStringList filled;
        if (askedBelow) {
            QList<MessageRecord> kept;
            for (const MessageRecord& record : decoded)
                if (!removed.contains(record.messageUuid))
                    kept.append(record);
            filled = co_await markersFilledBy(tx, table, kept, remaining, *askedBelow);
        }
        const StoredPage page = co_await insertPage(tx, table, decoded, removed);
        for (const QString& messageUuid : page.inserted) {
            const qsizetype marker = remaining.indexOf(messageUuid);
            if (marker < 0)
                continue;
            co_await tx.execute(QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID=?"),
                                sqlArgs(chatUuid, messageUuid));
            remaining.removeAt(marker);
        }
        for (const QString& marker : filled) {
            co_await tx.execute(QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID=?"),
                                sqlArgs(chatUuid, marker));
            remaining.removeAll(marker);
        }
        records = page.kept;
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
