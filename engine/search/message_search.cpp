/*
 * Builds and runs the SQL of a keyword search over one chat's table. searchHead finds the lower
 * edge of the newest window, searches from there up, and reports in restBefore where the
 * unsearched part begins. That value is what searchRestRowIds expects as its bound, and the ids it
 * gives can go to loadSearchHits in portions. Both searches share kMatch and the keyword pattern,
 * so they agree on what a match is.
 */
#include "message_search.h"

#include "messages/message_tables.h"
#include "store/database.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace vesk {

namespace {

// The columns a result shows; attachments and their local copies stay in the table.
const QString kColumns =
    QStringLiteral("rowid as RowId,MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,AvatarUUID");
const QString kMatch = QStringLiteral("(Kind='text' OR Kind='markdown') AND Text like ?");

QString pattern(const QString& keyword) {
    return QStringLiteral("%") + keyword + u'%';
}

QList<SearchHit> hitsFromRows(const SqlRows& rows) {
    QList<SearchHit> hits;
    hits.reserve(rows.size());
    for (const SqlRow& row : rows)
        hits.append(SearchHit{row.value(QStringLiteral("RowId")).toLongLong(), messageRecordFromRow(row)});
    return hits;
}

} // namespace

QCoro::Task<SearchHead> searchHead(QString chatUuid, QString keyword, int window, int limit) {
    const QString table = messageTableName(chatUuid);
    // Offset window - 1 lands on the last row inside the window: with a window of 20000 it skips
    // 19999 rows and reads the 20000th newest. A table with fewer rows gives no edge, so there is
    // no floor and the search covers the whole table.
    Database& db = requireAppDatabase();
    // The MessageUUID index alone finds where the newest window ends.
    const SqlRows edge = co_await db.query(QStringLiteral("select MessageUUID from ") + table +
                                               QStringLiteral(" order by MessageUUID desc limit 1 offset ?"),
                                           sqlArgs(qint64(window - 1)));
    const std::optional<QString> floor =
        edge.isEmpty() ? std::nullopt
                       : std::optional<QString>(edge.first().value(QStringLiteral("MessageUUID")).toString());
    QString sql = QStringLiteral("select ") + kColumns + QStringLiteral(" from ") + table +
                  QStringLiteral(" where ") + kMatch;
    // The arguments are bound in the order of the question marks: pattern, then the floor if there
    // is one, then the limit.
    QVariantList args = sqlArgs(pattern(keyword));
    if (floor) {
        // The floor row itself belongs to the head, while the rest is searched with a strict "<",
        // so no row is found twice or skipped.
        sql += QStringLiteral(" AND MessageUUID>=?");
        args.append(*floor);
    }
    sql += QStringLiteral(" order by MessageUUID desc limit ?");
    args.append(qint64(limit));
    SearchHead head;
    const SqlRows rows = co_await db.query(sql, std::move(args));
    head.hits = hitsFromRows(rows);
    // A full head may have stopped before the floor, so the rest starts below its last hit.
    // Otherwise the window was searched to its end and the rest starts below the floor.
    if (head.hits.size() >= limit)
        head.restBefore = head.hits.last().record.messageUuid;
    else if (floor)
        head.restBefore = *floor;
    co_return head;
}

QCoro::Task<QList<qint64>> searchRestRowIds(QString chatUuid, QString keyword, QString before) {
    const QString table = messageTableName(chatUuid);
    // A plain scan of the table and one sort beat walking the index row by row; the ids come back as
    // one text so that the worker hands over one value instead of a row per match.
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select group_concat(RowId) as Ids from (select rowid as RowId from ") + table +
            QStringLiteral(" not indexed where ") + kMatch +
            QStringLiteral(" AND MessageUUID<? order by MessageUUID desc)"),
        sqlArgs(pattern(keyword), before));
    QList<qint64> ids;
    if (rows.isEmpty())
        co_return ids;
    const QString text = rows.first().value(QStringLiteral("Ids")).toString();
    // group_concat over no matches still gives one row, whose NULL reads as an empty text.
    if (text.isEmpty())
        co_return ids;
    // Ids are separated by commas, so "9,7,3" has two commas and three ids.
    ids.reserve(text.count(u',') + 1);
    for (QStringView id : QStringView(text).split(u','))
        ids.append(id.toLongLong());
    co_return ids;
}

QCoro::Task<QList<SearchHit>> loadSearchHits(QString chatUuid, QList<qint64> rowIds) {
    const QString table = messageTableName(chatUuid);
    // The ids travel as one JSON text in a single bound parameter, so their number does not change
    // the statement.
    QJsonArray list;
    for (qint64 id : rowIds)
        list.append(id);
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select ") + kColumns + QStringLiteral(" from ") + table +
            QStringLiteral(" where rowid in (select value from json_each(?))"),
        sqlArgs(QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))));
    // "in" promises no order, so the records are looked up by id and put back in the order of
    // rowIds. Each id should occur once there, because its record is moved out of the hash.
    QHash<qint64, SearchHit> byId;
    for (SearchHit& hit : hitsFromRows(rows))
        byId.insert(hit.rowId, std::move(hit));
    QList<SearchHit> hits;
    hits.reserve(rowIds.size());
    for (qint64 id : rowIds) {
        auto found = byId.find(id);
        if (found != byId.end())
            hits.append(std::move(*found));
    }
    co_return hits;
}

} // namespace vesk
