/*
 * Creates the schema of vesk.db and handles the file's life from opening to deletion. openDatabase
 * prepares the table Migration and publishes the connection; runMigrations then has to be called
 * separately to bring the schema up to date. Each migration is looked up by its id and, if not yet
 * recorded, run together with its record. The closing and deleting functions work on the published
 * connection.
 */
#include "migrations.h"

#include "app_data_dir.h"
#include "core/failure.h"
#include "database.h"

#include <QDir>
#include <QFile>

namespace vesk {

const char* const kMigrationTableStatement = "create table Migration(\n"
                                             "    ID text not null UNIQUE\n"
                                             ")\n";

// The ids are what databases in use have recorded. Renaming one makes its statement run again, and
// "create table" then fails on the existing table; editing a recorded statement has no effect on
// those databases. Order counts, as an index needs its table first. Each entry holds a single
// statement, because Database rejects more, and the array's size must grow with a new entry.
const std::array<Migration, 13> kMigrations = {{
    {"create auth table", "create table Auth(\n"
                          "    Token text not null,\n"
                          "    Email text not null,\n"
                          "    Device text not null\n"
                          ")\n"},
    {"create chat table", "create table Chat(\n"
                          "    ChatUUID text not null UNIQUE,\n"
                          "    UserUUID text not null UNIQUE,\n"
                          "    Key text not null,\n"
                          "    ChatName text not null,\n"
                          "    ChatAvatarUUID text not null,\n"
                          "    LocalChatAvatar text,\n"
                          "    LocalChatAvatarBinary blob,\n"
                          "    Name text not null,\n"
                          "    AvatarUUID text not null,\n"
                          "    UpdatedAt INTEGER not null\n"
                          ")\n"},
    {"create discontinue table", "create table Discontinue(\n"
                                 "    ChatUUID text not null,\n"
                                 "    MessageUUID text not null\n"
                                 ")\n"},
    {"create avatar table", "create table Avatar(\n"
                            "    ChatUUID text not null,\n"
                            "    UserUUID text not null,\n"
                            "    AvatarUUID text not null UNIQUE,\n"
                            "    LocalAvatar text,\n"
                            "    LocalAvatarBinary blob\n"
                            ")\n"},
    {"create avatar unique index",
     "CREATE UNIQUE INDEX idx_avatar_ChatUUID_UserUUID ON Avatar (ChatUUID,UserUUID)"},
    {"create setting table", "create table Setting(\n"
                             "    K text not null UNIQUE,\n"
                             "    V text not null\n"
                             ")\n"},
    {"create draft table", "create table Draft(\n"
                           "    ChatUUID text not null UNIQUE,\n"
                           "    Text text not null\n"
                           ")\n"},
    {"create block table", "create table Block(\n"
                           "    ChatUUID text not null,\n"
                           "    UserUUID text not null\n"
                           ")\n"},
    {"create block unique index",
     "CREATE UNIQUE INDEX idx_block_ChatUUID_UserUUID ON Block (ChatUUID,UserUUID)"},
    {"create sticker table", "create table Sticker(\n"
                             "    Size INTEGER not null,\n"
                             "    Width INTEGER not null,\n"
                             "    Height INTEGER not null,\n"
                             "    FileName text not null,\n"
                             "    LocalFile text not null UNIQUE,\n"
                             "    last_used_at INTEGER not null\n"
                             ")\n"},
    {"create sticker last_used_at index", "CREATE INDEX idx_sticker_last_used_at ON Sticker (last_used_at)"},
    {"create sticker_on_chat table", "create table StickerOnChat(\n"
                                     "    LocalFile text,\n"
                                     "    ChatUUID text not null,\n"
                                     "    FileUUID text not null\n"
                                     ")\n"},
    {"create sticker_on_chat unique index",
     "CREATE UNIQUE INDEX idx_sticker_on_chat_LocalFile_ChatUUID ON StickerOnChat (LocalFile,ChatUUID)"},
}};

// The name is compared as text and so must match the spelling in the create statement. Elsewhere
// "migration" in lower case works, since SQLite ignores case in table names.
QCoro::Task<void> ensureMigrationTable(Database& db) {
    const SqlRows rows = co_await db.query(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' and name ='Migration'"));
    if (rows.isEmpty())
        co_await db.execute(QString::fromUtf8(kMigrationTableStatement));
}

QCoro::Task<void> openDatabase() {
    const QString dir = co_await appDataDir();
    std::shared_ptr<Database> db = co_await Database::open(QDir(dir).filePath(QStringLiteral("vesk.db")));
    co_await ensureMigrationTable(*db);
    // Published last, so appDatabase does not hand out a connection without the table Migration.
    // If an earlier step throws, the local pointer drops the connection and the slot stays as it
    // was.
    setAppDatabase(std::move(db));
}

QCoro::Task<void> runMigration(Database& db, QString id, QString statement) {
    const SqlRows done = co_await db.query(QStringLiteral("select * from migration where ID=?"), sqlArgs(id));
    if (!done.isEmpty())
        co_return;
    // SQLite can roll back schema changes as well, so a crash between the two statements leaves
    // neither. A table without its record would make the next start fail on "create table". The
    // lambda may capture by reference because this coroutine's frame holds id and statement until
    // the transaction ends.
    co_await db.transaction([&](Transaction& tx) -> QCoro::Task<void> {
        co_await tx.execute(statement);
        co_await tx.execute(QStringLiteral("insert into migration(ID) values(?)"), sqlArgs(id));
    });
}

// Runs strictly in order and stops at the first failure. If the third migration fails, the first
// two stay recorded and the next run skips them and tries the third again.
QCoro::Task<void> runMigrations(Database& db) {
    for (const Migration& migration : kMigrations)
        co_await runMigration(db, QString::fromUtf8(migration.id), QString::fromUtf8(migration.statement));
}

// Does nothing when no database was opened. The closed object stays in appDatabase, so later
// statements on it throw "Database is closed".
QCoro::Task<void> closeDatabase() {
    if (Database* db = appDatabase())
        co_await db->close();
}

QCoro::Task<void> deleteDatabaseFile() {
    Database* db = appDatabase();
    if (!db)
        throw Failure(QStringLiteral("The database is not open"), FailureKind::Database);
    // The connection has to be gone first: Windows does not delete a file that SQLite still holds
    // open, and SQLite usually removes its own -wal and -shm files on closing.
    co_await db->close();
    const QString path = db->path();
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        QFile file(path + suffix);
        // A missing file is no error, as the companions often do not exist. The first file that
        // cannot be removed ends the loop, leaving any later ones in place.
        if (file.exists() && !file.remove())
            throw Failure(QStringLiteral("Cannot delete %1: %2").arg(file.fileName(), file.errorString()),
                          FailureKind::Database);
    }
}

} // namespace vesk
