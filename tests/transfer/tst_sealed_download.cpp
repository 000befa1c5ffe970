// Sealed downloads from a file host that misbehaves: streams that end early at a box boundary,
// lengths that do not match, and files too large for a download into memory.
#include "api/test_https_server.h"
#include "engine/test_support.h"
#include "transfer_fixtures.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "transfer/sealed_transfer.h"

#include <QDirIterator>
#include <QRandomGenerator>
#include <QStorageInfo>
#include <QTest>

using namespace vesk;
using vesk::test::HttpRequest;
using vesk::test::HttpResponse;

using vesk::test::randomBytes;
using vesk::test::readAll;

namespace {

// The stream is sealed and the download opened with these same values; the chat id also goes into
// the download request.
const FileSealing kSealing{QStringLiteral("k3y"), QStringLiteral("0b8f1e2a-93c4-4f5e-8a7b-1c2d3e4f5a6b"),
                           QStringLiteral("5f6e7d8c-1b2a-4c3d-9e8f-7a6b5c4d3e2f")};

// The listener is told the full length up front, so it seals the last, partial block as soon as
// the final byte arrives. An empty file never delivers a chunk and is finished explicitly, giving
// an empty stream.
QByteArray sealedStream(const QByteArray& plain) {
    EncryptingUploadListener listener(kSealing, plain.size(), {});
    QByteArray stream;
    if (plain.isEmpty())
        listener.finishEmpty();
    else
        listener.onChunk(plain, stream);
    return stream;
}

// Hidden files count too, so a leftover under a dot name is found. QDirIterator promises no order,
// hence the sort before lists are compared.
QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// What the stand-in serves, in boxes of the three-block file's stream.
struct Served {
    // The test cuts the body to this many boxes itself; `serve()` sends what it is given.
    int boxes = 3;         // how many of the stream's boxes the body holds
    qint64 announced = -2; // -2: the body's length; -1: no Content-Length; else that length
    bool keepOpen = false; // the connection stays open after the body
    qint64 plainSize = -1; // the size the caller passes; -1: none
    bool toMemory = false;
};

} // namespace

// Lets QTest carry a Served in a data column. The macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Served)

class TestSealedDownload : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QString error;
        // Started before the configuration is filled, which takes the host and the certificate
        // file from the running server.
        QVERIFY2(server_.start(&error), qPrintable(error));
        AppConfig config;
        config.fileHost = server_.host();
        config.caFile = server_.caPath();
        setAppConfig(config);
        // Qt reads TMPDIR whenever it needs the temporary path, so downloads from here on use
        // `temp_`, and `cleanup()` can demand that it is empty. The directories held as members
        // were created earlier and are not affected.
        qputenv("TMPDIR", temp_.path().toUtf8());
    }

    void init() {
        // Runs before every data row, so each row has its own data directory and a request count
        // that starts at zero.
        data_ =
            std::make_unique<QTemporaryDir>(QDir(scratch_.path()).filePath(QStringLiteral("data-XXXXXX")));
        QVERIFY(data_->isValid());
        server_.requests.clear();
    }

    void cleanup() {
        // Nothing stays in the temporary directory, whichever way the download ended.
        QCOMPARE(filesBelow(temp_.path()), QStringList());
    }

    void lengthsAreChecked_data() {
        QTest::addColumn<Served>("served");
        QTest::addColumn<QString>("failure"); // part of the failure's text; empty: the download succeeds
        QTest::addColumn<int>("kind");

        // Two full blocks and one that is 1000 bytes short: 3 * 524288 - 1000 = 1571864 bytes.
        // Each box adds 28 bytes, so the stream is 1571864 + 84 = 1571948 bytes.
        const qint64 file = 3 * kPlainBlockSize - 1000;
        const qint64 stream = uploadContentLength(file);
        const int sealing = int(FailureKind::Sealing);
        QTest::newRow("complete, size known") << Served{3, -2, false, file, false} << QString() << 0;
        QTest::newRow("complete, into memory") << Served{3, -2, false, file, true} << QString() << 0;
        QTest::newRow("complete, no size, no Content-Length")
            << Served{3, -1, false, -1, false} << QString() << 0;
        // The HTTP client itself notices a connection that closes short of Content-Length.
        QTest::newRow("cut at a box boundary, longer length announced")
            << Served{2, stream, false, -1, false} << "Connection closed" << int(FailureKind::HttpSocket);
        // Two boxes are 2 * 524316 = 1048632 bytes. Every box in them opens correctly, so only the
        // comparison with the length expected from the message, 1571948, reveals the cut.
        QTest::newRow("stored cut at a box boundary, the message names the whole file")
            << Served{2, -2, false, file, false}
            << "announces 1048632 bytes where the sealed file has 1571948" << sealing;
        QTest::newRow("stored cut at a box boundary, into memory")
            << Served{2, -2, false, file, true} << "announces 1048632 bytes where the sealed file has 1571948"
            << sealing;
        // With no length announced there is nothing to compare beforehand. The opened bytes are
        // counted instead: 2 * 524288 = 1048576 against the 1571864 named.
        QTest::newRow("cut at a box boundary without Content-Length, the message names the whole file")
            << Served{2, -1, false, file, false} << "holds 1048576 bytes where its message names 1571864"
            << sealing;
        // The message names 1571864 - 524288 = 1047576 bytes while three boxes are sent, so the
        // download must fail once the opened data passes that size.
        QTest::newRow("more than the message names, without Content-Length")
            << Served{3, -1, false, file - kPlainBlockSize, false} << "longer than the 1047576 bytes"
            << sealing;
        // The same surplus with a Content-Length: 1047576 bytes need two boxes, 1047576 + 56 =
        // 1047632, and the host announces 1571948.
        QTest::newRow("a whole box more than the message names")
            << Served{3, -2, false, file - kPlainBlockSize, false}
            << "announces 1571948 bytes where the sealed file has 1047632" << sealing;
    }

    void lengthsAreChecked() {
        QFETCH(Served, served);
        QFETCH(QString, failure);
        QFETCH(int, kind);

        const QByteArray plain = randomBytes(3 * kPlainBlockSize - 1000);
        const QByteArray stream = sealedStream(plain);
        // Two boxes end exactly at 1048632 bytes. Three would be 1572948, more than the stream
        // holds, because the last box is 1000 bytes short, so the whole stream is served.
        serve(stream.left(qMin<qint64>(stream.size(), served.boxes * kCipherBlockSize)), served);

        const QString target = QDir(data_->path()).filePath(QStringLiteral("target"));
        QFile::remove(target);
        {
            // The inner scope closes the file, which puts its contents on disk before the download
            // starts.
            QFile earlier(target);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier copy");
        }
        DownloadResult result;
        const QString text = failureText([&] { result = download(served); });
        if (failure.isEmpty()) {
            QCOMPARE(text, QString());
            // A memory download returns the bytes in the result; a file download is checked
            // through the target, which must have replaced the earlier copy.
            QVERIFY(served.toMemory ? result.bytes == plain : readAll(target) == plain);
            return;
        }
        QVERIFY2(text.contains(failure), qPrintable(text));
        QCOMPARE(int(kind_), kind);
        // Boxes that opened before the failure must not reach the caller either.
        QVERIFY(result.bytes.isEmpty());
        // Nothing of the cut file was stored: the earlier copy stays as it was.
        QCOMPARE(readAll(target), QByteArray("earlier copy"));
        // No partial file may be left beside the target.
        QCOMPARE(filesBelow(data_->path()), QStringList{QStringLiteral("target")});
    }

    void memoryDownloadsAreCapped_data() {
        QTest::addColumn<Served>("served");
        QTest::addColumn<bool>("requested");
        const qint64 large = 64 * 1024 * 1024;
        // The stand-in sends a box and then holds the connection: a download that waited for the
        // announced length would never end.
        QTest::newRow("announced length over the limit")
            << Served{1, uploadContentLength(large), true, -1, true} << true;
        // The limit is 8 MiB, or 16 blocks of 524288 bytes, so 18 boxes are sent and the limit is
        // passed within the body. The connection stays open, so the client has to stop by itself.
        QTest::newRow("no length announced, the body runs past the limit")
            << Served{int(kMemoryDownloadLimit / kPlainBlockSize) + 2, -1, true, -1, true} << true;
        // One byte over the limit in the message is enough to refuse without asking the host, so
        // no request is expected.
        QTest::newRow("the message names a size over the limit")
            << Served{1, -2, false, kMemoryDownloadLimit + 1, true} << false;
    }

    void memoryDownloadsAreCapped() {
        QFETCH(Served, served);
        QFETCH(bool, requested);

        // Full blocks only, so the sealed stream has exactly `served.boxes` boxes and needs no
        // cutting.
        const QByteArray plain = randomBytes(qint64(served.boxes) * kPlainBlockSize);
        serve(sealedStream(plain), served);
        const QString text = failureText([&] { download(served); });
        QVERIFY2(text.contains(QStringLiteral("larger than the 8 MiB a download into memory may hold")),
                 qPrintable(text));
        QCOMPARE(kind_, FailureKind::Range);
        // Zero requests shows that the refusal came from the message's size alone, and one that
        // the download was not tried again.
        QCOMPARE(server_.requests.size(), requested ? 1 : 0);
    }

    // A temporary directory on another file system than the data directory: the finished file
    // is copied beside its destination and renamed there.
    void acrossFileSystems() {
        QTemporaryDir shared(QStringLiteral("/dev/shm/vesk-download-XXXXXX"));
        // The case only means something when the two directories are on different devices, where a
        // plain rename cannot work.
        if (!shared.isValid() || QStorageInfo(shared.path()).device() == QStorageInfo(data_->path()).device())
            QSKIP("no second file system for temporary files");
        const QByteArray plain = randomBytes(2 * kPlainBlockSize + 3);
        serve(sealedStream(plain), Served{});
        qputenv("TMPDIR", shared.path().toUtf8());
        const QString text = failureText([&] { download(Served{}); });
        // Restored before the first check, because a failing QCOMPARE leaves the function at once
        // and later tests would keep the other directory.
        qputenv("TMPDIR", temp_.path().toUtf8());
        QCOMPARE(text, QString());
        QVERIFY(readAll(QDir(data_->path()).filePath(QStringLiteral("target"))) == plain);
        QCOMPARE(filesBelow(data_->path()), QStringList{QStringLiteral("target")});
        QCOMPARE(filesBelow(shared.path()), QStringList());
    }

private:
    // Reads only the announced length and `keepOpen`; `boxes` and `plainSize` are the callers'
    // business. For -2 the field is left unset and the server announces the body's own length. The
    // handler holds its own copy of the response, so it stays valid after this returns.
    void serve(const QByteArray& body, const Served& served) {
        HttpResponse response;
        response.body = body;
        response.contentType = "application/octet-stream";
        if (served.announced != -2)
            response.announcedLength = served.announced;
        response.keepOpen = served.keepOpen;
        server_.handler = [response](const HttpRequest&) { return response; };
    }

    // Waits up to ten seconds and lets a failure through as an exception for `failureText()` to
    // catch. A negative `plainSize` becomes an absent size, as in a message that names none.
    DownloadResult download(const Served& served) {
        const auto destination = served.toMemory
                                     ? DownloadDestination::memory()
                                     : DownloadDestination::file(data_->path(), QStringLiteral("target"));
        return test::await(
            downloadSealedFile(kSealing.chatUuid, QStringLiteral("file"),
                               QStringLiteral("6f1c2b9e-0d3a-4e5f-8a9b-0c1d2e3f4a5b"), QStringLiteral("00ab"),
                               kSealing, destination, {},
                               served.plainSize < 0 ? std::nullopt : std::optional<qint64>(served.plainSize)),
            10000);
    }

    // Returns an empty string when `run` throws nothing, which the tests read as success. `kind_`
    // is reset first, so a kind from an earlier download cannot satisfy a check; an exception
    // other than Failure leaves it at Other.
    template <typename Run> QString failureText(Run run) {
        kind_ = FailureKind::Other;
        try {
            run();
        } catch (const Failure& failure) {
            kind_ = failure.kind();
            return failure.text();
        } catch (const std::exception& other) {
            return QString::fromUtf8(other.what());
        }
        return QString();
    }

    test::TestHttpsServer server_;
    QTemporaryDir temp_;    // the temporary directory of this run's downloads
    QTemporaryDir scratch_; // everything else
    // Lives inside `scratch_` and is declared after it, so it is removed before its parent
    // directory.
    std::unique_ptr<QTemporaryDir> data_;
    FailureKind kind_ = FailureKind::Other;
};

QTEST_GUILESS_MAIN(TestSealedDownload)
#include "tst_sealed_download.moc"
