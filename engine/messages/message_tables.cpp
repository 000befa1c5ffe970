/*
 * Keeps the messages of each chat in an SQLite table of its own, whose name is derived from the
 * ChatUUID, beside the shared tables Chat, Avatar and Discontinue. Text order of MessageUUID
 * stands for age throughout: paging, the newest row of a member and the search for delete actions
 * rest on it. Functions that take an SqlExecutor run inside a transaction or connection the caller
 * chose; the others fetch the application database themselves. A record passes through
 * requireChatUuid and storeOnce on its way in, and through messageRecordFromRow on its way out.
 * The column order in insertChatRows and allColumnArgs must stay the same.
 */
#include "message_tables.h"

#include "store/sql_row.h"

#include "codec/message_codec.h"
#include "core/clock.h"
#include "core/failure.h"
#include "store/queries.h"

#include <algorithm>
#include <QJsonArray>
#include <QJsonDocument>

namespace vesk {

namespace {

// Keeps the order of the rows, so the newest-first order of the page and search queries reaches
// their callers.
QList<MessageRecord> recordsFromRows(const SqlRows& rows) {
    QList<MessageRecord> records;
    records.reserve(rows.size());
    for (const SqlRow& row : rows)
        records.append(messageRecordFromRow(row));
    return records;
}

// A list bound as one parameter, read back with json_each: one statement text whatever its length.
QString jsonList(const QStringList& values) {
    // The ids a and b become ["a","b"], which json_each turns back into two rows. JSON escaping
    // keeps quotes and commas inside a value from splitting it.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(values)).toJson(QJsonDocument::Compact));
}

// Eighteen values in the exact column order of the create table statement in insertChatRows. The
// insert in storeOnce names no columns, so a column added, removed or moved there needs the same
// change here, and in the count of its placeholders.
QVariantList allColumnArgs(const MessageRecord& record) {
    return sqlArgs(record.messageUuid, record.userUuid, record.kind, optionalArg(record.text),
                   optionalArg(record.fileUuid), optionalArg(record.size), optionalArg(record.width),
                   optionalArg(record.height), optionalArg(record.fileName),
                   optionalArg(record.thumbnailUuid), optionalArg(record.duration),
                   optionalArg(record.localFile), optionalArg(record.localFileBinary),
                   optionalArg(record.localThumbnail), optionalArg(record.localThumbnailBinary),
                   record.createdAt, record.name, record.avatarUuid);
}

// The table of a message is found through its ChatUUID, so a record without one cannot be stored.
// Returns a copy, which lets callers move the record away afterwards.
QString requireChatUuid(const MessageRecord& record) {
    if (!record.chatUuid)
        throw Failure(QStringLiteral("A message to store needs its ChatUUID"), FailureKind::Validation);
    return *record.chatUuid;
}

// The column name is spliced into the statement, as names cannot be bound as parameters, so
// callers must pass a fixed column name and not outside text. The plus sign before UserUUID makes
// that term an expression, which keeps SQLite from using the UserUUID index for it.
QCoro::Task<SqlRow> latestMemberRow(QString chatUuid, QString userUuid, QString column) {
    const QString table = messageTableName(chatUuid);
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select ") + column + QStringLiteral(" from ") + table +
            // Walking the MessageUUID index from the newest end stops at the member's newest row; the
            // UserUUID index would read and sort every row of the member first.
            QStringLiteral(" where +UserUUID=? order by MessageUUID desc limit 1"),
        sqlArgs(userUuid));
    // A member who has written nothing in this chat has no name or avatar to report; this is an
    // error and not an empty value. The id is cut to 64 characters to keep the message short.
    if (rows.isEmpty())
        throw Failure(QStringLiteral("No message of member %1 is stored in this chat").arg(userUuid.left(64)),
                      FailureKind::Validation);
    co_return rows.first();
}

} // namespace

// Each statement on a message table gets its name from here, directly or through the table
// argument of a helper. The name goes into the SQL text unbound, so code that builds such a
// statement should take it from here and not put a ChatUUID in by itself.
QString messageTableName(const QString& chatUuid) {
    const QString table = chatTableName(chatUuid);
    // A ChatUUID of "-" alone would name the table Chat itself.
    if (table.size() <= 4)
        throw Failure(QStringLiteral("Invalid ChatUUID: %1").arg(chatUuid.left(64)), FailureKind::Validation);
    return table;
}

// Leaves chatUuid untouched, as the message tables have no such column: a record read here must be
// given one before storeMessage or storeReceivedMessage will take it. Columns declared not null
// are read directly, the nullable ones through the optional helpers, so that a missing value stays
// distinct from an empty text or a zero.
MessageRecord messageRecordFromRow(const SqlRow& row) {
    MessageRecord record;
    record.messageUuid = row.value(QStringLiteral("MessageUUID")).toString();
    record.userUuid = row.value(QStringLiteral("UserUUID")).toString();
    record.kind = row.value(QStringLiteral("Kind")).toString();
    record.text = optionalText(row.value(QStringLiteral("Text")));
    record.fileUuid = optionalText(row.value(QStringLiteral("FileUUID")));
    record.size = optionalInteger(row.value(QStringLiteral("Size")));
    record.width = optionalInteger(row.value(QStringLiteral("Width")));
    record.height = optionalInteger(row.value(QStringLiteral("Height")));
    record.fileName = optionalText(row.value(QStringLiteral("FileName")));
    record.thumbnailUuid = optionalText(row.value(QStringLiteral("ThumbnailUUID")));
    record.duration = optionalInteger(row.value(QStringLiteral("Duration")));
    record.localFile = optionalText(row.value(QStringLiteral("LocalFile")));
    record.localFileBinary = optionalBytes(row.value(QStringLiteral("LocalFileBinary")));
    record.localThumbnail = optionalText(row.value(QStringLiteral("LocalThumbnail")));
    record.localThumbnailBinary = optionalBytes(row.value(QStringLiteral("LocalThumbnailBinary")));
    record.createdAt = row.value(QStringLiteral("CreatedAt")).toLongLong();
    record.name = row.value(QStringLiteral("Name")).toString();
    record.avatarUuid = row.value(QStringLiteral("AvatarUUID")).toString();
    return record;
}

// The table name must come from messageTableName. The executor is held by reference and must live
// until the task is done, which holds for the other helpers that take one too.
QCoro::Task<bool> isMessageStored(SqlExecutor& executor, QString table, QString messageUuid) {
    const SqlRows rows = co_await executor.query(QStringLiteral("select MessageUUID from ") + table +
                                                     QStringLiteral(" where MessageUUID=? limit 1"),
                                                 sqlArgs(messageUuid));
    co_return !rows.isEmpty();
}

// Returns the subset of the given ids that have a row in the table. Duplicates in the list do no
// harm, since the result is a set.
QCoro::Task<QSet<QString>> storedMessageUuids(SqlExecutor& executor, QString table,
                                              QStringList messageUuids) {
    QSet<QString> stored;
    if (messageUuids.isEmpty())
        co_return stored;
    const SqlRows rows =
        co_await executor.query(QStringLiteral("select MessageUUID from ") + table +
                                    QStringLiteral(" where MessageUUID in (select value from json_each(?))"),
                                sqlArgs(jsonList(messageUuids)));
    for (const SqlRow& row : rows)
        stored.insert(row.value(QStringLiteral("MessageUUID")).toString());
    co_return stored;
}

// Returns those of the given ids that a stored delete action names, whether or not the message
// itself has a row. A delete action is a message of Kind text whose Text is the prefix followed by
// the id.
QCoro::Task<QSet<QString>> removedMessageUuids(SqlExecutor& executor, QString table,
                                               QStringList messageUuids) {
    QSet<QString> removed;
    // An empty list must leave here: min_element would return the end iterator below, and reading
    // through it is undefined.
    if (messageUuids.isEmpty())
        co_return removed;
    // A delete action is written after the message it names, so only the rows after the oldest
    // of them are read, by the MessageUUID index.
    const QString oldest = *std::min_element(messageUuids.cbegin(), messageUuids.cend());
    // For the ids m5, m3 and m9 the oldest is m3, and the query looks among the rows above m3 for
    // the prefix followed by m3, m5 or m9.
    QStringList texts;
    texts.reserve(messageUuids.size());
    for (const QString& messageUuid : messageUuids)
        texts.append(QString(kDeleteActionPrefix) + messageUuid);
    const SqlRows rows = co_await executor.query(
        QStringLiteral("select Text from ") + table +
            QStringLiteral(
                " where MessageUUID>? and Kind='text' and Text in (select value from json_each(?))"),
        sqlArgs(oldest, jsonList(texts)));
    // Cutting the prefix off gives back the id: prefix plus m5 yields m5. Two delete actions for
    // one message collapse into one entry of the set.
    for (const SqlRow& row : rows)
        removed.insert(row.value(QStringLiteral("Text")).toString().mid(kDeleteActionPrefix.size()));
    co_return removed;
}

// Inserts the fourteen columns other than the local copies, which stay null in a new row. When the
// MessageUUID is already there the stored row is kept as it is, local copies included, and the
// result is false. Delete actions are not looked at here, unlike in storeOnce; removedMessageUuids
// answers that question.
QCoro::Task<bool> insertServerMessage(SqlExecutor& executor, QString table, const MessageRecord& record) {
    // The values follow the column list of the statement below, one for each placeholder. The
    // record is held by reference but read just here, before the first wait.
    QVariantList args =
        sqlArgs(record.messageUuid, record.userUuid, record.kind, optionalArg(record.text),
                optionalArg(record.fileUuid), optionalArg(record.size), optionalArg(record.width),
                optionalArg(record.height), optionalArg(record.fileName), optionalArg(record.thumbnailUuid),
                optionalArg(record.duration), record.createdAt, record.name, record.avatarUuid);
    const qint64 changes = co_await executor.execute(
        QStringLiteral("insert into ") + table +
            QStringLiteral("(MessageUUID,UserUUID,Kind,Text,FileUUID,Size,Width,Height,"
                           "FileName,ThumbnailUUID,Duration,CreatedAt,Name,AvatarUUID) "
                           "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?) on conflict(MessageUUID) do nothing"),
        std::move(args));
    co_return changes > 0;
}

// Removes the message together with its Discontinue row. The table must be the one
// messageTableName gives for the same chatUuid, and the caller supplies the transaction that keeps
// the two deletes together. An id with no rows is no error.
QCoro::Task<void> deleteMessageRows(SqlExecutor& executor, QString chatUuid, QString table,
                                    QString messageUuid) {
    co_await executor.execute(QStringLiteral("delete from ") + table + QStringLiteral(" where MessageUUID=?"),
                              sqlArgs(messageUuid));
    co_await executor.execute(QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID=?"),
                              sqlArgs(chatUuid, messageUuid));
}

// UpdatedAt never goes back: with 200 stored, a message created at 150 leaves 200, and one at 250
// raises it to 250. Messages can therefore be applied in whatever order they come.
QCoro::Task<void> raiseUpdatedAt(SqlExecutor& executor, QString chatUuid, qint64 createdAt) {
    co_await executor.execute(QStringLiteral("update Chat set UpdatedAt=max(UpdatedAt,?) where ChatUUID=?"),
                              sqlArgs(createdAt, chatUuid));
}

// Needs a transaction from the caller, so that a failure halfway does not leave a Chat row without
// its message table. The chat is held by reference and read again after the first wait, so it must
// outlive the task; insertNewChat keeps it in its own parameter.
QCoro::Task<void> insertChatRows(SqlExecutor& executor, const NewChat& chat) {
    const QString table = messageTableName(chat.chatUuid);
    QVariantList chatArgs =
        sqlArgs(chat.chatUuid, chat.userUuid, chat.key, chat.chatName, chat.chatAvatarUuid,
                optionalArg(chat.localChatAvatar), optionalArg(chat.localChatAvatarBinary), chat.name,
                chat.avatarUuid, nowSeconds());
    co_await executor.execute(
        QStringLiteral("insert into Chat(ChatUUID, UserUUID, Key, ChatName, ChatAvatarUUID, "
                       "LocalChatAvatar, LocalChatAvatarBinary, Name, AvatarUUID, UpdatedAt) "
                       "values(?,?,?,?,?,?,?,?,?,?)"),
        std::move(chatArgs));
    // The creator's own avatar in this chat, apart from the chat's avatar stored in the Chat row
    // above.
    QVariantList avatarArgs = sqlArgs(chat.chatUuid, chat.userUuid, chat.avatarUuid,
                                      optionalArg(chat.localAvatar), optionalArg(chat.localAvatarBinary));
    co_await executor.execute(
        QStringLiteral("insert into Avatar(ChatUUID, UserUUID, AvatarUUID, LocalAvatar, "
                       "LocalAvatarBinary) values(?,?,?,?,?)"),
        std::move(avatarArgs));
    // UNIQUE on MessageUUID does two jobs: it is the conflict target that the inserts name, and
    // its index serves the paging, lookup and newest-row queries. There is no "if not exists", so
    // creating a chat whose table is already there fails.
    co_await executor.execute(QStringLiteral("create table ") + table +
                              QStringLiteral("(\n"
                                             "    MessageUUID text not null UNIQUE,\n"
                                             "    UserUUID text not null,\n"
                                             "    Kind text not null,\n"
                                             "    Text text,\n"
                                             "    FileUUID text,\n"
                                             "    Size INTEGER,\n"
                                             "    Width INTEGER,\n"
                                             "    Height INTEGER,\n"
                                             "    FileName text,\n"
                                             "    ThumbnailUUID text,\n"
                                             "    Duration INTEGER,\n"
                                             "    LocalFile text,\n"
                                             "    LocalFileBinary blob,\n"
                                             "    LocalThumbnail text,\n"
                                             "    LocalThumbnailBinary blob,\n"
                                             "    CreatedAt INTEGER not null,\n"
                                             "    Name text not null,\n"
                                             "    AvatarUUID text not null\n"
                                             ")\n"));
    // SQLite index names share one namespace across the database, so the table name is part of
    // them.
    co_await executor.execute(QStringLiteral("CREATE INDEX idx_") + table + QStringLiteral("_CreatedAt ON ") +
                              table + QStringLiteral(" (CreatedAt)"));
    co_await executor.execute(QStringLiteral("CREATE INDEX idx_") + table + QStringLiteral("_UserUUID ON ") +
                              table + QStringLiteral(" (UserUUID)"));
}

namespace {

// Stores one message and, when given, applies its delete action, in one worker step (the hot path
// of received frames). The statements before the insert run only when the insert will happen (the
// MessageUUID is new and no stored delete action names it), so a message that is not inserted
// changes nothing. The insert is the step's last statement: its count is read by the statement
// issued right after the step, which the connection runs next, as it runs statements in the
// order they are issued.
QCoro::Task<bool> storeOnce(QString chatUuid, MessageRecord record, std::optional<QString> target) {
    const QString table = messageTableName(chatUuid);
    // True when a newer row is a delete action for this message. It has two placeholders, filled
    // by removedArgs.
    const QString removed = QStringLiteral("exists(select 1 from ") + table +
                            QStringLiteral(" where MessageUUID>? and Kind='text' and Text=?)");
    // Starts with "and" because it is appended to a where clause that already has a condition. Its
    // three placeholders come after those of the statement it is added to, in the order of
    // willInsertArgs.
    const QString willInsert = QStringLiteral(" and not exists(select 1 from ") + table +
                               QStringLiteral(" where MessageUUID=?) and not ") + removed;
    const QVariantList removedArgs =
        sqlArgs(record.messageUuid, QString(kDeleteActionPrefix) + record.messageUuid);
    // For a message m7 this gives m7, m7 and the prefix followed by m7: the first for the
    // duplicate check, the other two for the delete action check.
    const QVariantList willInsertArgs = QVariantList{record.messageUuid} + removedArgs;

    QList<SqlStatement> statements;
    // Must come before the insert: once the row is in, the guard finds the message's own
    // MessageUUID and this update would change nothing.
    statements.append(
        {QStringLiteral("update Chat set UpdatedAt=max(UpdatedAt,?) where ChatUUID=?") + willInsert,
         sqlArgs(record.createdAt, chatUuid) + willInsertArgs});
    // The message is itself a delete action: the message it names goes, with its Discontinue row,
    // under the same guard. A repeated delete action therefore deletes nothing.
    if (target) {
        statements.append(
            {QStringLiteral("delete from Discontinue where ChatUUID=? and MessageUUID=?") + willInsert,
             sqlArgs(chatUuid, *target) + willInsertArgs});
        statements.append(
            {QStringLiteral("delete from ") + table + QStringLiteral(" where MessageUUID=?") + willInsert,
             sqlArgs(*target) + willInsertArgs});
    }
    // Positional insert, so the values must match the table's column order. A duplicate is left to
    // the conflict clause, which is why only the delete action check stands in the where. That
    // where also lets SQLite's parser tell the conflict clause from a join condition.
    statements.append({QStringLiteral("insert into ") + table +
                           QStringLiteral(" select ?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,? where not ") +
                           removed + QStringLiteral(" on conflict(MessageUUID) do nothing"),
                       allColumnArgs(record) + removedArgs});

    Database& db = requireAppDatabase();
    // A QCoro task starts running when it is created, so both calls are issued before this
    // function first waits. Waiting for the step before issuing the count would let another task
    // put a statement between them, and changes() would then report on that one.
    QCoro::Task<void> step = db.executeBatch(std::move(statements));
    QCoro::Task<SqlRows> count = db.query(QStringLiteral("select changes() as inserted"));
    // C++ allows no co_await inside a catch block, so the exception is kept here and thrown again
    // once the count has been awaited.
    std::exception_ptr failure;
    try {
        co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    // Awaited also after a failure: the statement is on its way and resumes this task.
    const SqlRows rows = co_await std::move(count);
    // Comes before the count is used: after a failed step changes() may belong to an earlier
    // statement.
    if (failure)
        std::rethrow_exception(failure);
    // One changed row means the message was inserted; zero means it was a duplicate or had already
    // been deleted by a stored action.
    co_return !rows.isEmpty() && rows.first().value(QStringLiteral("inserted")).toLongLong() > 0;
}

} // namespace

// Stores without looking for a delete action in the record: even when its text is one, the message
// it names stays. Returns false when nothing was inserted.
QCoro::Task<bool> storeMessage(MessageRecord record) {
    const QString chatUuid = requireChatUuid(record);
    co_return co_await storeOnce(chatUuid, std::move(record), std::nullopt);
}

QCoro::Task<ReceivedStore> storeReceivedMessage(MessageRecord record) {
    // The ChatUUID and the delete target are read before the record is moved into storeOnce.
    const QString chatUuid = requireChatUuid(record);
    const std::optional<QString> target = deleteActionTarget(record);
    ReceivedStore result;
    result.inserted = co_await storeOnce(chatUuid, std::move(record), target);
    // The target is reported just when this call inserted the delete action, so a frame received
    // twice announces the deletion once. It is reported even if the named message had no row here.
    if (result.inserted)
        result.deletedMessageUuid = target;
    co_return result;
}

QCoro::Task<void> insertNewChat(NewChat chat) {
    // Called for its check alone: an invalid ChatUUID throws before a transaction is opened.
    messageTableName(chat.chatUuid);
    co_await requireAppDatabase().transaction(
        [&](Transaction& tx) -> QCoro::Task<void> { co_await insertChatRows(tx, chat); });
}

QCoro::Task<void> deleteChatRows(QString chatUuid) {
    const QString table = messageTableName(chatUuid);
    // The lambda captures by reference; that holds because this task waits for the transaction,
    // keeping its parameters and the table name alive. The message table's indexes go with the
    // drop.
    co_await requireAppDatabase().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        co_await tx.execute(QStringLiteral("delete from Chat where ChatUUID=?"), sqlArgs(chatUuid));
        co_await tx.execute(QStringLiteral("delete from Avatar where ChatUUID=?"), sqlArgs(chatUuid));
        co_await tx.execute(QStringLiteral("delete from Discontinue where ChatUUID=?"), sqlArgs(chatUuid));
        co_await tx.execute(QStringLiteral("drop table ") + table);
    });
}

// Returns at most 100 messages, newest first. The bound is exclusive, so passing the MessageUUID
// of the last record of one page gives the next older page without repeating that record. An empty
// list means nothing older is stored locally.
QCoro::Task<QList<MessageRecord>> loadLocalPage(QString chatUuid, std::optional<QString> before) {
    const QString table = messageTableName(chatUuid);
    SqlRows rows;
    if (before)
        rows = co_await requireAppDatabase().query(
            QStringLiteral("select * from ") + table +
                QStringLiteral(" where MessageUUID<? order by MessageUUID desc limit 100"),
            sqlArgs(*before));
    else
        rows = co_await requireAppDatabase().query(QStringLiteral("select * from ") + table +
                                                   QStringLiteral(" order by MessageUUID desc limit 100"));
    co_return recordsFromRows(rows);
}

// Wraps deleteMessageRows in a transaction of its own, for callers that are not already inside
// one.
QCoro::Task<void> deleteMessage(QString chatUuid, QString messageUuid) {
    const QString table = messageTableName(chatUuid);
    co_await requireAppDatabase().transaction([&](Transaction& tx) -> QCoro::Task<void> {
        co_await deleteMessageRows(tx, chatUuid, table, messageUuid);
    });
}

// Returns the matches newest first, with no page limit. SQLite's like ignores case for ASCII
// letters. An empty keyword gives the pattern %%, which matches each text or markdown message
// whose Text is not null.
QCoro::Task<QList<MessageRecord>> searchMessages(QString chatUuid, QString keyword) {
    const QString table = messageTableName(chatUuid);
    const SqlRows rows = co_await requireAppDatabase().query(
        QStringLiteral("select * from ") + table +
            QStringLiteral(" where (Kind=? OR Kind=?) AND Text like ? order by MessageUUID desc"),
        sqlArgs(QStringLiteral("text"), QStringLiteral("markdown"), QStringLiteral("%") + keyword + u'%'));
    co_return recordsFromRows(rows);
}

// The name is stored with each message, so the member's newest row holds the latest one known
// here. Throws when the member has no message in this chat.
QCoro::Task<QString> latestMemberName(QString chatUuid, QString userUuid) {
    const SqlRow row = co_await latestMemberRow(chatUuid, userUuid, QStringLiteral("Name"));
    co_return row.value(QStringLiteral("Name")).toString();
}

QCoro::Task<QString> latestMemberAvatarUuid(QString chatUuid, QString userUuid) {
    const SqlRow row = co_await latestMemberRow(chatUuid, userUuid, QStringLiteral("AvatarUUID"));
    co_return row.value(QStringLiteral("AvatarUUID")).toString();
}

namespace {

// One local copy's pair of columns: its name and its bytes.
QCoro::Task<void> updateLocalCopy(QString chatUuid, QString messageUuid, QLatin1StringView nameColumn,
                                  std::optional<QString> name, std::optional<QByteArray> bytes) {
    const QString table = messageTableName(chatUuid);
    // With LocalFile as the column this sets LocalFile and LocalFileBinary; the naming of each
    // pair makes one argument enough. Both are written on each call, so a caller must pass the two
    // values that belong together. A MessageUUID without a row changes nothing and raises no
    // error.
    co_await requireAppDatabase().execute(
        QStringLiteral("update %1 set %2=?,%2Binary=? where MessageUUID=?").arg(table, nameColumn),
        sqlArgs(optionalArg(name), optionalArg(bytes), messageUuid));
}

} // namespace

// Touches the file's pair of columns and leaves the thumbnail's pair as it is.
QCoro::Task<void> updateMessageLocalFile(QString chatUuid, QString messageUuid,
                                         std::optional<QString> localFile,
                                         std::optional<QByteArray> localFileBinary) {
    co_await updateLocalCopy(chatUuid, messageUuid, QLatin1StringView("LocalFile"), localFile,
                             localFileBinary);
}

QCoro::Task<void> updateMessageLocalThumbnail(QString chatUuid, QString messageUuid,
                                              std::optional<QString> localThumbnail,
                                              std::optional<QByteArray> localThumbnailBinary) {
    co_await updateLocalCopy(chatUuid, messageUuid, QLatin1StringView("LocalThumbnail"), localThumbnail,
                             localThumbnailBinary);
}

// Sets both pairs in one statement, so a reader never sees the file's copy updated and the
// thumbnail's not, as could happen between two calls of the single updates. All four columns are
// overwritten, whichever values are given.
QCoro::Task<void> updateMessageLocalFiles(QString chatUuid, QString messageUuid,
                                          std::optional<QString> localFile,
                                          std::optional<QByteArray> localFileBinary,
                                          std::optional<QString> localThumbnail,
                                          std::optional<QByteArray> localThumbnailBinary) {
    const QString table = messageTableName(chatUuid);
    QVariantList args = sqlArgs(optionalArg(localFile), optionalArg(localFileBinary),
                                optionalArg(localThumbnail), optionalArg(localThumbnailBinary), messageUuid);
    co_await requireAppDatabase().execute(
        QStringLiteral("update ") + table +
            QStringLiteral(" set LocalFile=?,LocalFileBinary=?,LocalThumbnail=?,"
                           "LocalThumbnailBinary=? where MessageUUID=?"),
        std::move(args));
}

} // namespace vesk
