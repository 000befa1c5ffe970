// The sticker collection's limits, names and copies, against a stand-in of the Sticker table.
#include "core/failure.h"
#include "engine/test_support.h"
#include "stickers/stickers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <qcorotimer.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Encodes a solid image as PNG, then pads the bytes to the wanted length. A length of 0, or one
// below the encoded size, changes nothing, so no image is ever cut short.
QByteArray pngOf(int width, int height, qint64 length = 0) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The zeros go after the finished PNG, so the header with its width and height stays readable
    // while the file reaches an exact size. Rows that ask for 100 bytes rely on a 4 by 3 PNG
    // encoding to no more than that.
    if (length > bytes.size())
        bytes.append(QByteArray(length - bytes.size(), '\0'));
    return bytes;
}

} // namespace

// Runs addStickers and addToStickers on real files in two temporary folders, with lambdas in place
// of the table. A test writes its source files, awaits the call, then compares three things: the
// returned rows or the Failure text, the rows that reached insertStickers, and the files left in
// the data folder.
class TestStickers : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> picked;
    // Receives the copies. The addToStickers tests also put the message's own f1.png here, so
    // their file counts include that source.
    std::unique_ptr<QTemporaryDir> data;
    QList<QList<StickerInput>> inserted;
    QStringList deleted;
    // Read inside the insert coroutine after it has suspended, so it must keep its value until the
    // awaited call ends.
    bool failInsert = false;

    StickerStore store() {
        StickerStore s;
        // The coroutine reads `this` from its closure again after the suspension, so the closure
        // has to live until the call has finished.
        s.insertStickers = [this](QList<StickerInput> rows) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            // Throws before the append, so a refused insert leaves `inserted` empty.
            if (failInsert)
                throw Failure(QStringLiteral("database is locked"), FailureKind::Database);
            inserted.append(rows);
        };
        s.deleteSticker = [this](QString localFile) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            deleted.append(localFile);
        };
        return s;
    }

    // The file is closed when the function returns, so its bytes are on disk before the caller
    // uses the path. An empty string means it could not be opened.
    QString pickedFile(const QString& name, const QByteArray& bytes) {
        QFile file(QDir(picked->path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(bytes);
        return file.fileName();
    }
    QStringList dataFiles() const { return QDir(data->path()).entryList(QDir::Files); }

    // Turns the outcome into text that a data row can state: the Failure's message, or an empty
    // string when the stickers were added. Other exceptions pass through and fail the test.
    QString refusal(QStringList paths, qsizetype count) {
        try {
            test::await(addStickers(paths, count, data->path(), false, store()));
        } catch (const Failure& failure) {
            return failure.text();
        }
        return {};
    }

    // Width and height are 1 on purpose, unlike the files the tests write, so a row that copied
    // the message's claims would show.
    MessageRecord imageMessage(const QString& localFile, qint64 claimedSize, const QString& fileName) {
        MessageRecord m;
        m.kind = QStringLiteral("image");
        m.localFile = localFile;
        m.size = claimedSize;
        m.width = 1;
        m.height = 1;
        m.fileName = fileName;
        return m;
    }

private slots:
    // Qt Test calls this before every data row too, so counts start from zero. Replacing a
    // QTemporaryDir deletes the previous folder with its files.
    void init() {
        picked = std::make_unique<QTemporaryDir>();
        data = std::make_unique<QTemporaryDir>();
        inserted.clear();
        deleted.clear();
        failInsert = false;
    }

    void limitsAreCheckedBeforeAnyCopy_data() {
        QTest::addColumn<int>("existing");
        QTest::addColumn<QList<qint64>>("lengths");
        QTest::addColumn<QString>("refusal");
        const QString total = QStringLiteral("The total number of stickers cannot exceed 100.");
        const QString single = QStringLiteral("A single sticker cannot exceed 1024kb.");
        // 98 + 3 = 101 is over the limit, while 98 + 2 = 100 in the next row just meets it and
        // passes.
        QTest::newRow("98 and three") << 98 << QList<qint64>{100, 100, 100} << total;
        QTest::newRow("98 and two") << 98 << QList<qint64>{100, 100} << QString();
        QTest::newRow("exactly 1 MiB") << 0 << QList<qint64>{1048576} << QString();
        // The oversized file comes last: checking and copying file by file would already have left
        // two copies in the data folder.
        QTest::newRow("one byte over, last of three") << 0 << QList<qint64>{100, 100, 1048577} << single;
    }
    void limitsAreCheckedBeforeAnyCopy() {
        QFETCH(int, existing);
        QFETCH(QList<qint64>, lengths);
        QFETCH(QString, refusal);
        QStringList paths;
        for (qint64 length : lengths)
            paths << pickedFile(QStringLiteral("s%1.png").arg(paths.size()), pngOf(4, 3, length));
        // `this->` is needed because the fetched column `refusal` hides the method of that name.
        QCOMPARE(this->refusal(paths, existing), refusal);
        if (refusal.isEmpty()) {
            // One insert call carries the whole batch, so the outer list has one entry whatever
            // the number of files.
            QCOMPARE(inserted.size(), 1);
            QCOMPARE(inserted.first().size(), lengths.size());
            QCOMPARE(dataFiles().size(), lengths.size());
            QCOMPARE(inserted.first().last().size, lengths.last());
        } else {
            QVERIFY(inserted.isEmpty());
            QVERIFY(dataFiles().isEmpty());
        }
    }

    void addedRowsNameAndMeasureTheirCopies() {
        const QString upper = pickedFile(QStringLiteral("Cat.PNG"), pngOf(30, 20));
        const QString bare = pickedFile(QStringLiteral("noext"), pngOf(5, 6));
        const SqlRows rows = test::await(addStickers({upper, bare}, 0, data->path(), false, store()));
        QCOMPARE(rows.size(), 2);
        const QString first = rows.at(0).value(QStringLiteral("LocalFile")).toString();
        QVERIFY(first.endsWith(QStringLiteral(".PNG")));
        // The stem is 36 characters and ".PNG" adds 4; the extension keeps its upper case.
        QCOMPARE(first.size(), 36 + 4);
        QVERIFY(rows.at(1).value(QStringLiteral("LocalFile")).toString().endsWith(QStringLiteral(".vesk")));
        QCOMPARE(rows.at(0).value(QStringLiteral("FileName")).toString(), QStringLiteral("Cat.PNG"));
        QCOMPARE(rows.at(0).value(QStringLiteral("Width")).toLongLong(), 30);
        QCOMPARE(rows.at(0).value(QStringLiteral("Height")).toLongLong(), 20);
        QVERIFY(rows.at(0).value(QStringLiteral("last_used_at")).toLongLong() > 0);
        QFile copy(QDir(data->path()).filePath(first));
        QVERIFY(copy.open(QIODevice::ReadOnly));
        // Encoding the same image again gives the same bytes, so this shows the copy is exact.
        QCOMPARE(copy.readAll(), pngOf(30, 20));
    }

    void aFailureLeavesNoCopyBehind() {
        // The good file stands first in each list, so its copy would be the one left over when the
        // second file fails.
        const QString good = pickedFile(QStringLiteral("a.png"), pngOf(4, 4));
        const QString notImage = pickedFile(QStringLiteral("b.png"), QByteArray("not a picture"));
        QCOMPARE(refusal({good, notImage}, 0), QStringLiteral("The input is not supported."));
        QVERIFY(dataFiles().isEmpty());
        // A choice whose file went away between the dialog and the copy.
        const QString gone = QDir(picked->path()).filePath(QStringLiteral("gone.png"));
        QVERIFY(refusal({good, gone}, 0).startsWith(QStringLiteral("gone.png: ")));
        // Stays set to the end of the test, so this case has to come last.
        failInsert = true;
        QCOMPARE(refusal({good}, 0), QStringLiteral("database is locked"));
        QVERIFY(dataFiles().isEmpty());
        QVERIFY(inserted.isEmpty());
    }

    // The message's Size, Width and Height are what its sender claimed.
    void addToStickersTrustsTheLocalCopyOnly_data() {
        QTest::addColumn<qint64>("claimed");
        QTest::addColumn<qint64>("real");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("claims small, is too large")
            << qint64(10) << qint64(1048577) << QStringLiteral("A single sticker cannot exceed 1024kb.");
        // A real length of 0 asks pngOf for no padding; the claimed 5000000 bytes must not cause a
        // refusal.
        QTest::newRow("claims too large, is small") << qint64(5000000) << qint64(0) << QString();
        QTest::newRow("exactly 1 MiB") << qint64(1) << qint64(1048576) << QString();
    }
    void addToStickersTrustsTheLocalCopyOnly() {
        QFETCH(qint64, claimed);
        QFETCH(qint64, real);
        QFETCH(QString, refusal);
        const QByteArray bytes = pngOf(40, 25, real);
        QFile local(QDir(data->path()).filePath(QStringLiteral("f1.png")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(bytes);
        local.close();
        const MessageRecord message =
            imageMessage(QStringLiteral("f1.png"), claimed, QStringLiteral("dog.png"));
        try {
            // With 99 stickers present, this one is the hundredth and still allowed.
            const SqlRow row = test::await(addToStickers(message, 99, data->path(), false, store()));
            QVERIFY2(refusal.isEmpty(), "refused nothing");
            QCOMPARE(row.value(QStringLiteral("Size")).toLongLong(), bytes.size());
            QCOMPARE(row.value(QStringLiteral("Width")).toLongLong(), 40);
            QCOMPARE(row.value(QStringLiteral("Height")).toLongLong(), 25);
            QCOMPARE(inserted.size(), 1);
            // The message's f1.png and the new sticker copy.
            QCOMPARE(dataFiles().size(), 2);
        } catch (const Failure& failure) {
            QCOMPARE(failure.text(), refusal);
            QVERIFY(inserted.isEmpty());
            QCOMPARE(dataFiles(), QStringList{QStringLiteral("f1.png")});
        }
    }

    void addToStickersRefusals_data() {
        QTest::addColumn<int>("existing");
        QTest::addColumn<QString>("localFile");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("100 stickers")
            << 100 << "f1.png" << false << "The total number of stickers cannot exceed 100.";
        QTest::newRow("100 stickers, Chinese") << 100 << "f1.png" << true << "表情一共不能超过 100 个。";
        QTest::newRow("local copy gone")
            << 0 << "missing.png" << false << "missing.png: No such file or directory";
    }
    void addToStickersRefusals() {
        QFETCH(int, existing);
        QFETCH(QString, localFile);
        QFETCH(bool, chinese);
        QFETCH(QString, refusal);
        QFile local(QDir(data->path()).filePath(QStringLiteral("f1.png")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(pngOf(2, 2));
        local.close();
        try {
            test::await(addToStickers(imageMessage(localFile, 10, QStringLiteral("x.png")), existing,
                                      data->path(), chinese, store()));
            // QFAIL returns from the test, so the check after the catch is reached through a
            // refusal.
            QFAIL("nothing was refused");
        } catch (const Failure& failure) {
            QCOMPARE(failure.text(), refusal);
        }
        QVERIFY(inserted.isEmpty());
    }

    // A FileName from another system may carry its folders under either separator.
    void addToStickersNamesFromTheLastPathComponent_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("extension");
        QTest::newRow("backslashes") << "C:\\Users\\bea\\cat.GIF"
                                     << "cat.GIF"
                                     << "GIF";
        QTest::newRow("slashes") << "/home/bea/pics/cat.webp"
                                 << "cat.webp"
                                 << "webp";
        QTest::newRow("no dot") << "picture"
                                << "picture"
                                << "vesk";
        // The name is kept whole, but the hyphen rules out "b-c" as an extension, so the copy gets
        // "vesk" as if there were no dot.
        QTest::newRow("odd extension") << "a.b-c"
                                       << "a.b-c"
                                       << "vesk";
    }
    void addToStickersNamesFromTheLastPathComponent() {
        QFETCH(QString, fileName);
        QFETCH(QString, name);
        QFETCH(QString, extension);
        QFile local(QDir(data->path()).filePath(QStringLiteral("f1.png")));
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(pngOf(2, 2));
        local.close();
        const SqlRow row = test::await(addToStickers(imageMessage(QStringLiteral("f1.png"), 10, fileName), 0,
                                                     data->path(), false, store()));
        QCOMPARE(row.value(QStringLiteral("FileName")).toString(), name);
        // Takes everything after the first dot, so the stem of LocalFile must not contain one.
        QCOMPARE(row.value(QStringLiteral("LocalFile")).toString().section(QLatin1Char('.'), 1), extension);
    }
};

QTEST_MAIN(TestStickers)
#include "tst_stickers.moc"
