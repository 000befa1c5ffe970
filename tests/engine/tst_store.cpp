// The database worker and the migrations on real files.
#include "core/failure.h"
#include "store/database.h"
#include "store/migrations.h"
#include "test_support.h"

#include "store/app_data_dir.h"

#include <qcorotimer.h>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

using namespace vesk;
using vesk::test::await;

namespace {

// Opens vesk.db in the test's own folder and creates the migration record table at once, because
// recorded() reads that table and runMigration() writes to it. The folder must outlive the
// database, so tests declare the QTemporaryDir first.
std::shared_ptr<Database> openAt(const QTemporaryDir& dir) {
    auto db = await(Database::open(dir.filePath(QStringLiteral("vesk.db"))));
    await(ensureMigrationTable(*db));
    return db;
}

// Lists the recorded IDs by rowid, so a comparison covers the order in which migrations were
// recorded as well as their names, and a migration recorded twice would show up as an extra entry.
QStringList recorded(Database& db) {
    QStringList ids;
    for (const SqlRow& row : await(db.query(QStringLiteral("select ID from Migration order by rowid"))))
        ids.append(row.value(QStringLiteral("ID")).toString());
    return ids;
}

// Both ends count from 1 and are included: expectedIds(1, 6) reads kMigrations[0] to
// kMigrations[5]. A start below 1 would index before the table.
QStringList expectedIds(int from, int to) {
    QStringList ids;
    for (int i = from; i <= to; ++i)
        ids.append(QString::fromUtf8(kMigrations[i - 1].id));
    return ids;
}

// Masks off the file type bits, so a regular file with st_mode 0100600 gives 0600. A path that
// stat cannot read gives -1, which equals no real mode, so a missing file fails the comparison.
int mode(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

// A snapshot of every table, index and trigger name. Sorting by name makes two snapshots
// comparable whatever the order of creation was.
QStringList schemaNames(Database& db) {
    QStringList names;
    for (const SqlRow& row : await(db.query(QStringLiteral("select name from sqlite_master order by name"))))
        names.append(row.value(QStringLiteral("name")).toString());
    return names;
}

} // namespace

// Each case builds its own temporary folder and database, so the cases can run in any order. Only
// dataFilesAreOwnerOnly changes state of the whole process, the umask and an environment variable.
class TestStore : public QObject {
    Q_OBJECT
private slots:
    // The range 1 to 13 is the full set of migrations. A new migration needs the upper bound
    // raised here and in the other cases that run them all.
    void newFileGetsAllMigrationsInOrder() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        await(runMigrations(*db));
        QCOMPARE(recorded(*db), expectedIds(1, 13));
        // The stored schema is the migrations' own statement text.
        const SqlRows chat =
            await(db->query(QStringLiteral("select sql from sqlite_master where name='Chat'")));
        // SQLite keeps the column list as it was written, line breaks and indentation included, so
        // even reformatting the migration's text makes this check fail.
        QVERIFY(chat.first()
                    .value(QStringLiteral("sql"))
                    .toString()
                    .contains(QStringLiteral(
                        "    ChatUUID text not null UNIQUE,\n    UserUUID text not null UNIQUE,\n")));
        // A second run only reads the records.
        await(runMigrations(*db));
        QCOMPARE(recorded(*db), expectedIds(1, 13));
    }

    // Builds a file that stopped after six migrations, indexes 0 to 5, and expects runMigrations
    // to add 7 to 13 behind them without repeating the first six.
    void partlyMigratedFileGetsTheRest() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        for (int i = 0; i < 6; ++i)
            await(runMigration(*db, QString::fromUtf8(kMigrations[i].id),
                               QString::fromUtf8(kMigrations[i].statement)));
        QCOMPARE(recorded(*db), expectedIds(1, 6));
        await(runMigrations(*db));
        QCOMPARE(recorded(*db), expectedIds(1, 13));
    }

    void failingMigrationLeavesNoTrace() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        // A statement that fails records nothing.
        bool failed = false;
        // A plain try block instead of the throwing macro, because the kind of the Failure is
        // checked too. The statement fails since openAt has already created a table named
        // Migration.
        try {
            await(runMigration(*db, QStringLiteral("broken"),
                               QStringLiteral("create table Migration(ID text)")));
        } catch (const Failure& failure) {
            failed = true;
            QCOMPARE(failure.kind(), FailureKind::Database);
        }
        // Without the flag a runMigration that did not throw would skip the catch block and pass
        // unnoticed.
        QVERIFY(failed);
        // A statement that succeeds whose record cannot be written is rolled back with it.
        await(db->execute(
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Migration WHEN NEW.ID='refused' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")));
        // Taken after the trigger exists, so the trigger is in both snapshots and only a surviving
        // table Half could make them differ.
        const QStringList before = schemaNames(*db);
        QVERIFY_THROWS_EXCEPTION(Failure, await(runMigration(*db, QStringLiteral("refused"),
                                                             QStringLiteral("create table Half(x text)"))));
        QCOMPARE(schemaNames(*db), before);
        // Empty, so neither "broken" nor "refused" was recorded, although both were attempted.
        QCOMPARE(recorded(*db), QStringList());
        QCOMPARE(schemaNames(*db), before);
        // The next run repeats it and the good ones go through.
        await(runMigrations(*db));
        // The trigger is still in place but fires only for the ID 'refused', so the 13 real
        // records pass it.
        QCOMPARE(recorded(*db), expectedIds(1, 13));
    }

    void statementsRunInIssueOrder() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        await(db->execute(QStringLiteral("create table T(v INTEGER)")));
        // Issued together without awaiting each: they must land in the order issued.
        std::vector<QCoro::Task<qint64>> pending;
        // A QCoro task starts running when it is called, so all 50 inserts are under way before
        // the first one is awaited below.
        for (int i = 0; i < 50; ++i)
            pending.push_back(db->execute(QStringLiteral("insert into T(v) values(?)"), sqlArgs(i)));
        for (auto& task : pending)
            await(std::move(task));
        const SqlRows rows = await(db->query(QStringLiteral("select v from T order by rowid")));
        // Row i by rowid must hold the value i. Two swapped inserts would keep the count at 50 and
        // fail in the loop.
        QCOMPARE(rows.size(), 50);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(rows[i].value(QStringLiteral("v")).toLongLong(), qint64(i));
    }

    void transactionExcludesOutsideStatements() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        await(db->execute(QStringLiteral("create table T(v text)")));
        QStringList order;
        bool outsideDone = false;
        // Started from inside the transaction body and not awaited there: the insert waits for the
        // transaction to end, so awaiting it in the body would leave the two waiting for each
        // other.
        auto outside = [&]() -> QCoro::Task<void> {
            co_await db->execute(QStringLiteral("insert into T(v) values('outside')"));
            outsideDone = true;
            order.append(QStringLiteral("outside"));
        };
        bool failed = false;
        // Starts as true so that a body that never reached its reading fails the check, instead of
        // passing on an untouched default.
        bool outsideDoneInBody = true;
        qsizetype seenInBody = 0;
        auto transaction = [&]() -> QCoro::Task<void> {
            try {
                co_await db->transaction([&](Transaction& tx) -> QCoro::Task<void> {
                    co_await tx.execute(QStringLiteral("insert into T(v) values('inside')"));
                    outside(); // issued while the transaction holds the connection
                    // Gives the event loop 100 ms, in which an outside insert that was wrongly let
                    // through could finish before the flag is read.
                    co_await QCoro::sleepFor(std::chrono::milliseconds(100));
                    order.append(QStringLiteral("body"));
                    outsideDoneInBody = outsideDone;
                    seenInBody = (co_await tx.query(QStringLiteral("select v from T"))).size();
                    // Leaving the body by an exception is what rolls the transaction back. The
                    // same Failure then comes out of transaction() into the catch block.
                    throw Failure(QStringLiteral("give up"));
                });
            } catch (const Failure&) {
                failed = true;
            }
        };
        await(transaction());
        // No task handle is kept for the outside insert, so its end is polled. It must finish
        // before this method returns, because it writes to local variables by reference.
        QTRY_VERIFY(outsideDone);
        QVERIFY(failed);
        QVERIFY(!outsideDoneInBody);
        // One row: the transaction sees its own uncommitted insert and not the outside one.
        QCOMPARE(seenInBody, 1);
        QCOMPARE(order, QStringList({QStringLiteral("body"), QStringLiteral("outside")}));
        // The rolled-back insert is gone; the outside one, run after it, stays.
        const SqlRows rows = await(db->query(QStringLiteral("select v from T")));
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value(QStringLiteral("v")).toString(), QStringLiteral("outside"));
    }

    void batchStandsOrFallsTogether() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        // The UNIQUE column is what lets a batch fail halfway through.
        await(db->execute(QStringLiteral("create table T(v text UNIQUE)")));
        QList<SqlStatement> good;
        good.append(SqlStatement{QStringLiteral("insert into T(v) values(?)"), sqlArgs(QStringLiteral("a"))});
        good.append(SqlStatement{QStringLiteral("insert into T(v) values(?)"), sqlArgs(QStringLiteral("b"))});
        await(db->executeBatch(good));
        QList<SqlStatement> bad;
        bad.append(SqlStatement{QStringLiteral("insert into T(v) values(?)"), sqlArgs(QStringLiteral("c"))});
        // The value 'c' is new and would be accepted, while 'a' was stored by the good batch. The
        // failure therefore comes after the batch's first statement has already run.
        bad.append(SqlStatement{QStringLiteral("insert into T(v) values(?)"), sqlArgs(QStringLiteral("a"))});
        QVERIFY_THROWS_EXCEPTION(Failure, await(db->executeBatch(bad)));
        const SqlRows rows = await(db->query(QStringLiteral("select v from T order by v")));
        // The rows 'a' and 'b' remain. A third row would mean that 'c' outlived its failed batch.
        QCOMPARE(rows.size(), 2);
        // The connection is usable afterwards, outside any transaction.
        await(db->execute(QStringLiteral("insert into T(v) values('d')")));
    }

    void valuesRoundTrip() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        await(db->execute(QStringLiteral("create table V(i INTEGER, t text, b blob, n text)")));
        // The length is given because the data begins with a zero byte; taken as a C string it
        // would be empty.
        const QByteArray blob("\x00\x01\xff", 3);
        // One value for each risk: an integer beyond 32 bits, a text with a quote that would end
        // an SQL literal if it were pasted in instead of bound, binary data, and a null.
        await(
            db->execute(QStringLiteral("insert into V values(?,?,?,?)"),
                        sqlArgs(qint64(1) << 40, QStringLiteral("ü'; drop table V; --"), blob, QVariant())));
        const SqlRow row = await(db->query(QStringLiteral("select * from V"))).first();
        QCOMPARE(row.value(QStringLiteral("i")).toLongLong(), qint64(1) << 40);
        QCOMPARE(row.value(QStringLiteral("t")).toString(), QStringLiteral("ü'; drop table V; --"));
        QCOMPARE(row.value(QStringLiteral("b")).toByteArray(), blob);
        QVERIFY(row.value(QStringLiteral("n")).isNull());
    }

    // The folder and the database hold every chat Key and the session token. With the usual umask
    // they would come out readable by every user; an install of an earlier version is tightened.
    void dataFilesAreOwnerOnly_data() {
        QTest::addColumn<bool>("leftReadable");
        QTest::newRow("fresh") << false;
        QTest::newRow("left readable by an earlier version") << true;
    }

    void dataFilesAreOwnerOnly() {
        QFETCH(bool, leftReadable);
        // With 022 a new file normally comes out as 0644 and a new folder as 0755, so the
        // owner-only modes below must come from the tested code. The umask belongs to the whole
        // process and is put back at the end.
        const mode_t umaskBefore = ::umask(022);
        QTemporaryDir base;
        qputenv("XDG_DATA_HOME", QFile::encodeName(base.path()));
        const QString folder = base.filePath(QStringLiteral("vesk"));
        const QString file = folder + QStringLiteral("/vesk.db");
        if (leftReadable) {
            // Recreates the older state: a 0755 folder with 0644 files already in it. They are
            // empty, which SQLite accepts as a new database.
            QVERIFY(QDir().mkpath(folder));
            ::chmod(QFile::encodeName(folder).constData(), 0755);
            for (const QString& name :
                 {file, file + QStringLiteral("-wal"), file + QStringLiteral("-journal")}) {
                QFile old(name);
                QVERIFY(old.open(QIODevice::WriteOnly));
                old.close();
                ::chmod(QFile::encodeName(name).constData(), 0644);
            }
        }
        QCOMPARE(await(appDataDir()), folder);
        // The mode is read before the database is opened, so appDataDir alone accounts for it, for
        // a new folder and for one that was 0755.
        QCOMPARE(mode(folder), 0700);
        auto db = await(Database::open(file));
        await(db->execute(QStringLiteral("create table T(x)")));
        await(db->execute(QStringLiteral("insert into T values(1)")));
        // Both side files belong to an open database in write-ahead mode, and SQLite normally
        // removes them when the last connection closes. Their modes are therefore read before
        // close().
        QVERIFY(QFileInfo::exists(file + QStringLiteral("-wal")));
        QVERIFY(QFileInfo::exists(file + QStringLiteral("-shm")));
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QCOMPARE(mode(file + suffix), 0600);
        await(db->close());
        qunsetenv("XDG_DATA_HOME");
        ::umask(umaskBefore);
    }

    void closedDatabaseRefusesStatements() {
        QTemporaryDir dir;
        auto db = openAt(dir);
        await(db->close());
        // close() ends the connection but leaves the object alive, so a later caller that still
        // holds the pointer gets a Failure from its query.
        QVERIFY(!db->isOpen());
        QVERIFY_THROWS_EXCEPTION(Failure, await(db->query(QStringLiteral("select 1"))));
    }
};

// No widgets are used here. The core application's event loop is enough for await() and the
// polling macros.
QTEST_GUILESS_MAIN(TestStore)
#include "tst_store.moc"
