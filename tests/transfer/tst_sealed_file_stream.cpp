// The sealed stream of an upload without a network: box boundaries, progress, failing sources, and
// the rules for local names.
#include "core/failure.h"
#include "crypto/sealed_box.h"
#include "transfer/local_names.h"
#include "transfer/sealed_file_stream.h"
#include "transfer_fixtures.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

using namespace vesk;

using vesk::test::randomBytes;
using vesk::test::readAll;

namespace {

// Both directions use these values: the tests seal with them and hand the same key, chat and user
// ids to `openBox()`.
const FileSealing kSealing{QStringLiteral("k3y"), QStringLiteral("0b8f1e2a-93c4-4f5e-8a7b-1c2d3e4f5a6b"),
                           QStringLiteral("5f6e7d8c-1b2a-4c3d-9e8f-7a6b5c4d3e2f")};

// Reads the body the way the HTTP client does: in small pieces until it reports its end, waiting for
// readyRead whenever it has nothing yet.
QByteArray readBody(QIODevice& body, qint64 piece = 16384) {
    QByteArray out;
    QByteArray buffer(piece, Qt::Uninitialized);
    // Attached before the first read, so a readyRead emitted between a read and the wait is
    // recorded and not lost.
    QSignalSpy ready(&body, &QIODevice::readyRead);
    for (;;) {
        const qint64 got = body.read(buffer.data(), piece);
        // A negative result is the end of the body, after a complete stream as well as after a
        // failure; callers tell the two apart with `failed()`.
        if (got < 0)
            break;
        if (got == 0) {
            // A signal already recorded skips the wait. Otherwise the wait runs the event loop,
            // which also lets progress reports be delivered on this thread. Five seconds without a
            // signal fails the test instead of hanging it.
            if (ready.isEmpty() && !ready.wait(5000)) {
                QTest::qFail("the body neither gave bytes nor ended nor announced more", __FILE__, __LINE__);
                break;
            }
            // Cleared so that the next empty read waits for a new signal and does not spin on an
            // old one.
            ready.clear();
            continue;
        }
        out.append(buffer.constData(), got);
    }
    return out;
}

// A source that gives `good` bytes and then fails.
class FailingSource : public QIODevice {
public:
    // Opened here because QIODevice refuses reads on a device that is not open.
    explicit FailingSource(qint64 good) : good_(good) { open(QIODevice::ReadOnly); }
    // Sequential, so no size is known in advance and the failure only shows up when reading
    // reaches it.
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // The error comes on the read after the last good byte, never together with data. Its text
        // is what the test later looks for in the body's failure.
        if (good_ == 0) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 n = qMin(maxSize, good_);
        std::memset(data, 'x', size_t(n));
        good_ -= n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 good_;
};

} // namespace

class TestSealedFileStream : public QObject {
    Q_OBJECT

private slots:
    void streamLayout_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("chunk"); // how the listener is fed
        QTest::addColumn<QList<qint64>>("boxes");

        const qint64 full = kCipherBlockSize;
        QTest::newRow("empty file, empty stream") << qint64(0) << kPlainBlockSize << QList<qint64>{};
        // A box is 28 bytes longer than its contents, so one byte becomes 29.
        QTest::newRow("one byte") << qint64(1) << kPlainBlockSize << QList<qint64>{29};
        QTest::newRow("exactly one block") << kPlainBlockSize << kPlainBlockSize << QList<qint64>{full};
        QTest::newRow("one block and a byte")
            << kPlainBlockSize + 1 << kPlainBlockSize << QList<qint64>{full, 29};
        // Five chunks make 500000 bytes without filling a block. The sixth, of 24289, completes
        // the block with 24288 of its bytes and leaves one for the second box.
        QTest::newRow("one block and a byte, odd chunks")
            << kPlainBlockSize + 1 << qint64(100000) << QList<qint64>{full, 29};
        // A single chunk has to yield two boxes.
        QTest::newRow("two blocks in one chunk")
            << 2 * kPlainBlockSize << 2 * kPlainBlockSize << QList<qint64>{full, full};
        // The chunks are 524287, 524287 and 262146 bytes. The first fills no block; the second
        // completes block one and leaves 524286; the third gives two bytes to block two, and the
        // remaining 262144 become the last box of 262172.
        QTest::newRow("two and a half blocks, chunks a byte short of a block")
            << 2 * kPlainBlockSize + 262144 << qint64(524287) << QList<qint64>{full, full, 262172};
    }

    void streamLayout() {
        QFETCH(qint64, length);
        QFETCH(qint64, chunk);
        QFETCH(QList<qint64>, boxes);

        const QByteArray plain = randomBytes(length);
        EncryptingUploadListener listener(kSealing, length, {});
        QByteArray body;
        // The loop below does not run for length 0, so nothing else would finish the listener.
        if (length == 0)
            listener.finishEmpty();
        // The last chunk is cut to what is left; `sliced()` must not reach past the end of the
        // data.
        for (qint64 at = 0; at < length; at += chunk)
            listener.onChunk(QByteArrayView(plain).sliced(at, qMin(chunk, length - at)), body);
        QVERIFY(listener.finished());
        // The length announced before an upload has to equal what the listener really produces,
        // whatever the chunk size.
        QCOMPARE(body.size(), uploadContentLength(length));
        qint64 expected = 0;
        for (qint64 box : boxes)
            expected += box;
        QCOMPARE(qint64(body.size()), expected);

        // Each box opens on its own, and together they are the file.
        QByteArray opened;
        qint64 at = 0;
        for (qint64 box : boxes) {
            // Cutting at the expected sizes also checks the boundaries: a box that began or ended
            // elsewhere would not open.
            opened += openBox(kSealing.key, kSealing.chatUuid, kSealing.userUuid, body.mid(at, box));
            at += box;
        }
        QVERIFY(opened == plain);
    }

    void contentLength_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<qint64>("sealed");
        QTest::newRow("0") << qint64(0) << qint64(0);
        QTest::newRow("524288") << qint64(524288) << qint64(524316);
        // One byte past a block costs a whole extra box: 524316 + 29 = 524345.
        QTest::newRow("524289") << qint64(524289) << qint64(524345);
        QTest::newRow("5 MiB") << qint64(5 * 1048576) << qint64(10 * 524316);
        // 536870919 is 1024 * 524288 + 7, so 1024 full boxes are followed by one of 7 + 28 = 35
        // bytes. The length is past what small test files reach, so the arithmetic is checked
        // without sealing anything.
        QTest::newRow("512 MiB + 7") << qint64(536870919) << qint64(1024 * 524316 + 35);
    }

    void contentLength() {
        QFETCH(qint64, length);
        QFETCH(qint64, sealed);
        QCOMPARE(uploadContentLength(length), sealed);
    }

    void progress_data() {
        QTest::addColumn<qint64>("length");
        QTest::addColumn<QStringList>("reports");
        QTest::newRow("two blocks") << qint64(1048576) << QStringList{"50", "100", "end"};
        // After the first block 524288 of 700000 bytes are done, 74.9 percent, rounded down to 74.
        // The partial block at the end brings no percentage, only the end report.
        QTest::newRow("a block and a part") << qint64(700000) << QStringList{"74", "end"};
        QTest::newRow("three blocks") << 3 * kPlainBlockSize << QStringList{"33", "66", "100", "end"};
        // No full block is ever completed, so the end is the only report.
        QTest::newRow("less than a block") << qint64(1000) << QStringList{"end"};
        QTest::newRow("empty") << qint64(0) << QStringList{"end"};
    }

    void progress() {
        QFETCH(qint64, length);
        QFETCH(QStringList, reports);

        // The blocks are sealed on another thread; progress reaches its receiver on this one.
        QStringList seen;
        int elsewhere = 0;
        const auto note = [&](const QString& report) {
            seen << report;
            // `thread()` is the thread this test object lives in. The callbacks change locals
            // without a lock, so a call from the sealing thread would be a data race as well as a
            // wrong delivery.
            elsewhere += QThread::currentThread() != thread() ? 1 : 0;
        };
        UploadProgress progress{[&](int percent) { note(QString::number(percent)); },
                                [&] { note(QStringLiteral("end")); }};
        const QByteArray plain = randomBytes(length);
        auto source = std::make_unique<QBuffer>();
        source->setData(plain);
        source->open(QIODevice::ReadOnly);
        // The body takes over the source. The callbacks refer to `seen` and `elsewhere`, which are
        // declared earlier and therefore outlive it.
        SealingUploadBody body(std::move(source), length, kSealing, progress);
        const QByteArray sealed = readBody(body);
        QCOMPARE(seen, reports);
        QCOMPARE(elsewhere, 0);
        // In the order of the file.
        QByteArray opened;
        // `mid()` shortens the last piece to what is left, so a partial final box needs no special
        // case. Boxes sealed out of order would open but give the wrong file.
        for (qint64 at = 0; at < sealed.size(); at += kCipherBlockSize)
            opened +=
                openBox(kSealing.key, kSealing.chatUuid, kSealing.userUuid, sealed.mid(at, kCipherBlockSize));
        QVERIFY(opened == plain);
        QCOMPARE(sealed.size(), uploadContentLength(length));
        QVERIFY(body.atEnd());
        QVERIFY(!body.failed());
    }

    void failingSourceEndsTheBody_data() {
        QTest::addColumn<bool>("shortFile");
        QTest::newRow("read error after a block and a bit") << false;
        QTest::newRow("file shorter than announced") << true;
    }

    void failingSourceEndsTheBody() {
        QFETCH(bool, shortFile);
        const qint64 length = 3 * kPlainBlockSize;
        // The source holds 525288 bytes, one block and 1000 more, against an announced length of
        // three blocks.
        const qint64 good = kPlainBlockSize + 1000;
        std::unique_ptr<QIODevice> source;
        // A QBuffer simply runs out without an error, so the body has to notice the missing bytes
        // by counting; the other source reports a read error.
        if (shortFile) {
            auto buffer = std::make_unique<QBuffer>();
            buffer->setData(randomBytes(good));
            buffer->open(QIODevice::ReadOnly);
            source = std::move(buffer);
        } else {
            source = std::make_unique<FailingSource>(good);
        }
        QStringList failures;
        bool ended = false;
        // No percentage callback is given, so the body must cope with an empty one.
        UploadProgress progress{{}, [&] { ended = true; }};
        SealingUploadBody body(std::move(source), length, kSealing, progress,
                               [&](const QString& text) { failures << text; });
        const QByteArray sealed = readBody(body);

        QVERIFY(body.failed());
        // One failure is reported exactly once, with the same text that `failure()` keeps.
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.first(), body.failure());
        QVERIFY2(body.failure().contains(shortFile ? QStringLiteral("ended after")
                                                   : QStringLiteral("Input/output")),
                 qPrintable(body.failure()));
        // The end report means success and must not follow a failure.
        QVERIFY(!ended);
        // Only whole boxes of what was read went out; the body stops short of Content-Length.
        QVERIFY(sealed.size() < uploadContentLength(length));
        // The 1000 bytes after the first block must not be sealed as if they were the file's last,
        // shorter box.
        QCOMPARE(sealed.size() % kCipherBlockSize, 0);
    }

    void bytesBeyondTheLengthAreRefused() {
        EncryptingUploadListener listener(kSealing, 10, {});
        QByteArray body;
        // Six of ten bytes are neither a full block nor the end of the file, so they are held and
        // `body` stays empty.
        listener.onChunk(QByteArray(6, 'a'), body);
        try {
            // Makes 12 bytes against a length of 10. The whole chunk is refused: the four bytes
            // that would still fit are not sealed either, as the empty body below shows.
            listener.onChunk(QByteArray(6, 'b'), body);
            QFAIL("a chunk past the file's length was accepted");
        } catch (const Failure& failure) {
            QCOMPARE(failure.kind(), FailureKind::Range);
        }
        QVERIFY(body.isEmpty());
    }

    void extensionRule_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("extension");
        // The extension is put into lower case.
        QTest::newRow("capitals") << "Holiday.JPG"
                                  << "jpg";
        QTest::newRow("two extensions") << "archive.tar.gz"
                                        << "gz";
        // Digits and underscores are kept; together with the letters A-Z in either case they are
        // the characters these rows accept.
        QTest::newRow("underscore and digits") << "clip.mp4_2"
                                               << "mp4_2";
        QTest::newRow("no dot") << "README"
                                << "vesk";
        QTest::newRow("ends in a dot") << "photo."
                                       << "vesk";
        QTest::newRow("hyphen after the last dot") << "photo.we-bp"
                                                   << "vesk";
        QTest::newRow("letters outside A-Z") << "bild.jpé"
                                             << "vesk";
        // The last dot belongs to the second `..`, so the candidate is `/etc`. The slash rules it
        // out and the fallback is used, which keeps separators out of local names.
        QTest::newRow("path-like") << "x.jpg/../../etc"
                                   << "vesk";
        QTest::newRow("empty") << ""
                               << "vesk";
    }

    void extensionRule() {
        QFETCH(QString, fileName);
        QFETCH(QString, extension);
        QCOMPARE(localFileExtension(fileName), extension);
    }

    void lastPathComponent_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("component"); // empty: refused
        QTest::newRow("plain uuid") << "6f1c2b9e-0d3a-4e5f-8a9b-0c1d2e3f4a5b"
                                    << "6f1c2b9e-0d3a-4e5f-8a9b-0c1d2e3f4a5b";
        QTest::newRow("climbing") << "../../x"
                                  << "x";
        QTest::newRow("absolute") << "/etc/passwd"
                                  << "passwd";
        // Backslashes separate components too, whatever the platform.
        QTest::newRow("backslashes") << "..\\..\\evil.jpg"
                                     << "evil.jpg";
        // `..` and `.` name directories, not files, so they are refused even when they are the
        // last component, as is a name that ends in a separator.
        QTest::newRow("parent only") << ".."
                                     << "";
        QTest::newRow("ends in a separator") << "a/b/"
                                             << "";
        QTest::newRow("dot after a separator") << "a/."
                                               << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void lastPathComponent() {
        QFETCH(QString, name);
        QFETCH(QString, component);
        try {
            // Qualified because this test slot has the same name and would hide the function.
            const QString got = vesk::lastPathComponent(name);
            QVERIFY2(!component.isEmpty(), qPrintable(QStringLiteral("accepted as %1").arg(got)));
            QCOMPARE(got, component);
        } catch (const Failure& failure) {
            // A refusal is right only for rows with an empty expected component, and it must be a
            // Validation failure.
            QVERIFY2(component.isEmpty(), qPrintable(failure.text()));
            QCOMPARE(failure.kind(), FailureKind::Validation);
        }
    }
};

QTEST_GUILESS_MAIN(TestSealedFileStream)
#include "tst_sealed_file_stream.moc"
