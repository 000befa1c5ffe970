// Video thumbnails written off the interface thread: results, failures that leave no file, and the
// real writer on a generated clip.
#include "core/failure.h"
#include "media/video_probe.h"
#include "platform/video_thumbnails.h"
#include "test_support.h"
#include "toolkit/binding.h"

#include <atomic>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <stdexcept>

#if defined(VESK_HAVE_FRAME_THUMBNAILS)
#include "plugins/frame_thumbnails/frame_thumbnails_service.h"
#endif

using namespace vesk;

namespace {

// The ways in which the fake writer can end. Except for Picture, each one leaves a file behind
// that the caller must not hand out, and one of them even reports success.
enum class Outcome { Picture, EmptyFileReportedWritten, PartFileReportedFailed, Throws };

// Stands in for the decoder. It finishes only once the interface thread has run its event loop
// meanwhile, so a writer called on that thread fails instead of passing.
class FakeThumbnails final : public VideoThumbnails {
public:
    Outcome outcome = Outcome::Picture;
    // The one permit comes from a timer on the interface thread and is taken in writeJpeg, which
    // ties the two threads together.
    QSemaphore interfaceRan;
    // Atomic, as is the thread pointer, because the writer's thread sets them and the test's
    // thread reads them.
    std::atomic<int> calls = 0;
    std::atomic<QThread*> thread = nullptr;
    QString lastOutput;

    bool writeJpeg(const QString&, const QString& out, int w, int h) override {
        ++calls;
        thread = QThread::currentThread();
        lastOutput = out;
        // Waits at most 5000 ms. Running out of time counts as a failed write, so a blocked event
        // loop ends in a wrong result and not in a hang.
        if (!interfaceRan.tryAcquire(1, 5000))
            return false;
        QFile file(out);
        switch (outcome) {
        case Outcome::Picture:
            return QImage(w, h, QImage::Format_RGB32).save(out, "JPEG");
        case Outcome::EmptyFileReportedWritten:
            // Opening for writing creates the file with no bytes in it, so this returns true for a
            // picture that is not there. The caller has to look at the file and not only at the
            // result.
            return file.open(QIODevice::WriteOnly);
        case Outcome::PartFileReportedFailed:
            file.open(QIODevice::WriteOnly);
            // Leaves some bytes on disk, so a cleanup that removed only empty files would miss
            // this one.
            file.write("\xff\xd8\xff");
            return false;
        case Outcome::Throws:
            file.open(QIODevice::WriteOnly);
            // The file exists before the throw, so the caller has to turn the exception into its
            // own error and also delete the file.
            throw std::runtime_error("decoder crashed");
        }
        return false;
    }
};

// Turns the end of a task into one comparable string: empty for success, the Failure's text
// otherwise. The result is written only on success, and an exception of another type passes
// through to the test.
QString failureText(QCoro::Task<QString>&& task, QString* result = nullptr) {
    try {
        const QString out = test::await(std::move(task));
        if (result)
            *result = out;
    } catch (const Failure& e) {
        return e.text();
    }
    return {};
}

} // namespace

// Lets the enum travel through the test table's columns and QFETCH. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Outcome)

class TestVideoThumbnails : public QObject {
    Q_OBJECT
    QTemporaryDir temp_;

private slots:
    // A temporary folder of this suite's own, so that what is left in it is this suite's doing.
    void initTestCase() { qputenv("TMPDIR", QFile::encodeName(temp_.path())); }

    // Every kind of writer failure is expected to give the same text. The zero-width row uses the
    // outcome Picture, so its error can come only from the check of the size.
    void writtenOffTheInterfaceThread_data() {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("error");
        const QString failed = QStringLiteral("failed to generate thumbnail");
        QTest::newRow("picture") << Outcome::Picture << 320 << QString();
        QTest::newRow("empty file reported as written") << Outcome::EmptyFileReportedWritten << 320 << failed;
        QTest::newRow("part of a file, then failure") << Outcome::PartFileReportedFailed << 320 << failed;
        QTest::newRow("writer throws") << Outcome::Throws << 320 << failed;
        QTest::newRow("zero width") << Outcome::Picture << 0
                                    << QStringLiteral("width and height must be greater than 0");
    }

    void writtenOffTheInterfaceThread() {
        QFETCH(Outcome, outcome);
        QFETCH(int, width);
        QFETCH(QString, error);
        auto* fake = new FakeThumbnails;
        fake->outcome = outcome;
        // The deleter is registered with the fake, so the test must not delete it, and it uses the
        // raw pointer only until the service is replaced at the end.
        toolkit::registerService(VideoThumbnailsService, fake,
                                 [](void* s) { delete static_cast<FakeThumbnails*>(s); });
        QObject scope; // a write that never starts leaves no release behind for a later test
        // A zero timer fires once the event loop turns, which here happens while the write is
        // awaited. If the write blocked this thread, the permit would not come.
        QTimer::singleShot(0, &scope, [fake] { fake->interfaceRan.release(); });

        QString out;
        QCOMPARE(failureText(writeVideoThumbnailAsync(QStringLiteral("a.mp4"), width, 240), &out), error);
        if (width <= 0) {
            // The size is refused before the writer is asked, so no file can exist either.
            QCOMPARE(fake->calls.load(), 0);
        } else {
            QCOMPARE(fake->calls.load(), 1);
            QVERIFY(fake->thread.load() != QThread::currentThread());
        }
        if (error.isEmpty()) {
            QCOMPARE(QImage(out).size(), QSize(width, 240));
            QCOMPARE(QFileInfo(out).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
            // The name has no extension, so a reader has to recognise the format from the content,
            // as QImage does above.
            QVERIFY(!QFileInfo(out).fileName().contains(u'.'));
            QFile::remove(out);
        } else if (width > 0) {
            QVERIFY2(!QFile::exists(fake->lastOutput), "a failed write leaves its file behind");
        }
        toolkit::registerService(VideoThumbnailsService, nullptr, nullptr);
    }

    // A missing writer is reported with the same text as a failing one, so callers need no
    // separate case for a build without the plugin.
    void noWriterFails() {
        toolkit::registerService(VideoThumbnailsService, nullptr, nullptr);
        QCOMPARE(failureText(writeVideoThumbnailAsync(QStringLiteral("a.mp4"), 320, 240)),
                 QStringLiteral("failed to generate thumbnail"));
    }

    // The plugin's writer, which opens the decoding library on first use.
    void realWriterOnAClip() {
#if !defined(VESK_HAVE_FRAME_THUMBNAILS)
        QSKIP("the thumbnail plugin is not built");
#else
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
        // Two seconds of a generated 320x240 test pattern at 10 frames a second, so no video file
        // has to be kept with the tests.
        QProcess::execute(ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=10:duration=2", "-pix_fmt", "yuv420p", clip});
        QVERIFY(QFile::exists(clip));
        QFile junk(dir.filePath(QStringLiteral("junk.mp4")));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The file exists and has a video's name but holds 4096 letters, so the failure must come
        // from decoding and not from a missing file.
        junk.write(QByteArray(4096, 'x'));
        junk.close();

        toolkit::registerService(VideoThumbnailsService, thumbnails::createFrameThumbnails(),
                                 [](void* s) { delete static_cast<VideoThumbnails*>(s); });
        QString out;
        QCOMPARE(failureText(writeVideoThumbnailAsync(clip, 160, 90), &out), QString());
        const QImage picture(out);
        QCOMPARE(picture.size(), QSize(160, 90)); // exactly the asked size, aspect ratio not kept
        QFile::remove(out);

        // Listed after the good thumbnail is removed. The folder is this suite's own, so a new
        // name in the second listing can only be a file that the failed write left.
        const QStringList before = QDir::temp().entryList(QDir::Files);
        QCOMPARE(failureText(writeVideoThumbnailAsync(junk.fileName(), 160, 90)),
                 QStringLiteral("failed to generate thumbnail"));
        QCOMPARE(QDir::temp().entryList(QDir::Files), before);
        toolkit::registerService(VideoThumbnailsService, nullptr, nullptr);
#endif
    }
};

QTEST_GUILESS_MAIN(TestVideoThumbnails)
#include "tst_video_thumbnails.moc"
