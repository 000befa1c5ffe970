// Identifiers, image sizes, video size and duration, the thumbnail writer's failures, and the
// local copies of a message's media fetched from the local chat service.
#include "devserver/service_client.h"
#include "messages/message_fixtures.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "engine/test_support.h"
#include "media/image_size.h"
#include "media/video_probe.h"
#include "platform/video_thumbnails.h"
#include "toolkit/binding.h"
#include "transfer/media_lookups.h"
#include "transfer/sealed_transfer.h"

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;

namespace {

// Stands in for the registered thumbnail service, so writeVideoThumbnail can be tested without
// decoding a video. The source path is ignored, which is why the tests can name an a.mp4 that does
// not exist.
class FakeThumbnails final : public VideoThumbnails {
public:
    // Read at each call, so a test that keeps the pointer can switch to failure after
    // registration.
    bool succeed = true;
    bool writeJpeg(const QString&, const QString& out, int w, int h) override {
        if (!succeed)
            return false;
        // The format is named because the output path carries no suffix from which QImage could
        // infer it. The pixels stay uninitialised; the test looks at the size alone.
        return QImage(w, h, QImage::Format_RGB32).save(out, "JPEG");
    }
};

// Turns a thrown Failure into its text. Without a throw it returns a null string, which cannot
// equal the non-empty texts expected by the callers, and exceptions of other types pass through.
QString failureText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Failure& e) {
        return e.text();
    }
    return {};
}

} // namespace

class TestMedia : public QObject {
    Q_OBJECT
private slots:
    void uuidV7OrdersByCreation() {
        // The third group must start with the version digit 7 and the fourth with a variant digit
        // 8, 9, a or b. Upper-case digits are refused.
        const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QString previous;
        // A loop this tight can create several identifiers within one millisecond, so the strict
        // order below cannot rest on the timestamp alone.
        for (int i = 0; i < 5000; ++i) {
            const QString id = newUuidV7();
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            // With fixed length, lower-case digits and hyphens in fixed places, text order equals
            // numeric order. The first round compares with a null string, which sorts before any
            // identifier.
            QVERIFY2(id > previous, qPrintable(previous + " then " + id));
            previous = id;
        }
        // A version 7 identifier begins with 48 bits of Unix milliseconds: 8 digits, a hyphen at
        // index 8, then 4 more. For example 0190f3a2-7c1d-7... gives hexadecimal 0190f3a27c1d.
        const qint64 ms = previous.left(8).append(previous.mid(9, 4)).toLongLong(nullptr, 16);
        QVERIFY(qAbs(ms - QDateTime::currentMSecsSinceEpoch()) < 5000);
        // The version digit follows 8 + 1 + 4 + 1 = 14 characters.
        QVERIFY(newUuidV4().contains(QRegularExpression(QStringLiteral("^[0-9a-f-]{14}4"))));
    }

    // The sides are unequal so that a swap shows: quarter turns of the stored 1000x500 picture
    // must report 500x1000, while a half turn leaves the size as it is.
    void imageSize_data() {
        QTest::addColumn<QByteArray>("format");
        QTest::addColumn<int>("transform");
        QTest::addColumn<QSize>("expected");
        QTest::newRow("png") << QByteArray("png") << int(QImageIOHandler::TransformationNone)
                             << QSize(1000, 500);
        QTest::newRow("jpeg upright")
            << QByteArray("jpeg") << int(QImageIOHandler::TransformationNone) << QSize(1000, 500);
        QTest::newRow("jpeg turned a quarter")
            << QByteArray("jpeg") << int(QImageIOHandler::TransformationRotate90) << QSize(500, 1000);
        QTest::newRow("jpeg turned half")
            << QByteArray("jpeg") << int(QImageIOHandler::TransformationRotate180) << QSize(1000, 500);
        QTest::newRow("jpeg turned three quarters")
            << QByteArray("jpeg") << int(QImageIOHandler::TransformationRotate270) << QSize(500, 1000);
        QTest::newRow("webp") << QByteArray("webp") << int(QImageIOHandler::TransformationNone)
                              << QSize(1000, 500);
        QTest::newRow("gif") << QByteArray("gif") << int(QImageIOHandler::TransformationNone)
                             << QSize(1000, 500);
        QTest::newRow("bmp") << QByteArray("bmp") << int(QImageIOHandler::TransformationNone)
                             << QSize(1000, 500);
    }
    void imageSize() {
        QFETCH(QByteArray, format);
        QFETCH(int, transform);
        QFETCH(QSize, expected);
        QTemporaryDir dir;
        // Without a suffix the format has to be recognised from the content.
        const QString path = dir.filePath("picture");
        QImageWriter writer(path, format);
        // Writers depend on Qt's image plugins, so a missing one skips this row and leaves the
        // other rows running.
        if (!writer.canWrite())
            QSKIP("no writer for this format here");
        // For JPEG, Qt records the turn as an EXIF orientation and leaves the stored pixels at
        // 1000x500, so the raw dimensions alone would give the wrong answer for quarter turns.
        writer.setTransformation(QImageIOHandler::Transformations(transform));
        QImage image(1000, 500, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QVERIFY2(writer.write(image), qPrintable(writer.errorString()));
        QCOMPARE(readImageSize(path), expected);
    }

    // The suffix claims JPEG while the content is text, so a check of the name alone would accept
    // it.
    void imageSizeRefusesUnknownInput() {
        QTemporaryDir dir;
        QFile file(dir.filePath("notes.jpg"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("plain words, not a picture");
        file.close();
        QCOMPARE(failureText([&] { readImageSize(file.fileName()); }),
                 QStringLiteral("The input is not supported."));
    }

    void videoSizeAndDuration() {
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        if (ffmpeg.isEmpty())
            QSKIP("ffmpeg is not installed");
        QTemporaryDir dir;
        const QString clip = dir.filePath("clip.mp4");
        // The clip is synthesised, so no sample file is needed. Its 2.7 seconds must come back as
        // 2 below: the duration is cut to whole seconds, not rounded to 3.
        QProcess::execute(ffmpeg, {"-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=10:duration=2.7", "-pix_fmt", "yuv420p", clip});
        QVERIFY(QFile::exists(clip));
        const VideoInfo info = test::await(probeVideo(clip));
        QCOMPARE(info.width, 320);
        QCOMPARE(info.height, 240);
        QCOMPARE(info.duration, 2);

        QFile junk(dir.filePath("junk.mp4"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // The name promises a video but the bytes hold no container, so the probe has to throw.
        junk.write(QByteArray(4096, 'x'));
        junk.close();
        QVERIFY_THROWS_EXCEPTION(Failure, test::await(probeVideo(junk.fileName())));
    }

    void thumbnailWriterFailures() {
        // The registry releases the fake through the deleter, so this pointer may be used only
        // until the service is replaced at the end.
        auto* fake = new FakeThumbnails;
        toolkit::registerService(VideoThumbnailsService, fake,
                                 [](void* s) { delete static_cast<FakeThumbnails*>(s); });
        // The fake would still be willing here. The specific text shows that the size is checked
        // first, as a failed write gives the other message below.
        QCOMPARE(failureText([] { writeVideoThumbnail("a.mp4", 0, 240); }),
                 QStringLiteral("width and height must be greater than 0"));
        const QString out = writeVideoThumbnail("a.mp4", 320, 240);
        QCOMPARE(QImage(out).size(), QSize(320, 240));
        QVERIFY(!out.contains('.'));
        // The thumbnail stays on disk after the call, so the test removes it.
        QFile::remove(out);
        fake->succeed = false;
        QCOMPARE(failureText([] { writeVideoThumbnail("a.mp4", 320, 240); }),
                 QStringLiteral("failed to generate thumbnail"));
        // Replacing the fake releases it.
        toolkit::registerService(VideoThumbnailsService, nullptr, nullptr);
    }
    // A thumbnail lookup and a video download of one message at once: each writes only its own
    // columns, so neither undoes what the other stored.
    void thumbnailAndVideoOfOneMessageAtOnce() {
        vesk::testing::DevServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        setAppConfig(AppConfig::fromFile(server.configPath()));
        vesk::testing::ServiceClient service(server);
        const QString token = server.signIn(QStringLiteral("viewer@example.org"));
        const auto created = nlohmann::json::parse(
            service.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}}).body);
        NewChat chat = test::newChat(QString::fromStdString(created.at("ChatUUID").get<std::string>()));
        chat.userUuid = QString::fromStdString(created.at("UserUUID").get<std::string>());
        test::TempStore store;
        test::await(insertNewChat(chat));

        const FileSealing sealing{chat.key, chat.chatUuid, chat.userUuid};
        // Seals and uploads filler bytes and returns the identifier that the record then refers
        // to.
        const auto upload = [&](qint64 size, const QString& kind) {
            return test::await(uploadSealedFile(UploadSource::fromBytes(QByteArray(size, 'x')), kind,
                                                chat.chatUuid, token, sealing));
        };
        MessageRecord record = test::textRecord(chat.chatUuid, chat.userUuid, 1, 1'700'000'000);
        record.kind = QStringLiteral("video");
        record.text.reset();
        record.thumbnailUuid = upload(2000, QStringLiteral("image"));
        // 3 * 524288 + 5 = 1572869 bytes, so the length is no multiple of 524288.
        record.fileUuid = upload(3 * 524288 + 5, QStringLiteral("video"));
        record.fileName = QStringLiteral("clip.mp4");
        record.duration = 3;
        QVERIFY(test::await(storeMessage(record)));

        // Carries the same key, chat and user that sealed the uploads; the downloads need them to
        // open the files.
        ChatRow row;
        row.chatUuid = chat.chatUuid;
        row.userUuid = chat.userUuid;
        row.key = chat.key;
        QTemporaryDir data;
        QWidget window;
        auto caches = std::make_shared<MediaCaches>();
        const MediaPlace place{data.path(), token, &window, {}};
        // QCoro tasks start when called. Creating both before awaiting either lets them overlap;
        // awaiting this one at once would run them one after the other.
        QCoro::Task<std::optional<LocalCopy>> thumbnail = messageThumbnail(caches, place, row, record);
        QCoro::Task<void> video = downloadVideo(caches, place, row, record);
        QVERIFY(test::await(std::move(thumbnail)));
        test::await(std::move(video));

        const QList<MessageRecord> rows = test::await(loadLocalPage(chat.chatUuid));
        QCOMPARE(rows.size(), 1);
        // Both columns are checked on the stored row. If either task wrote back the whole record
        // it started with, the other's column would be empty here.
        QCOMPARE(rows.first().localThumbnail, record.thumbnailUuid);
        QCOMPARE(rows.first().localFile, std::optional<QString>(*record.fileUuid + QStringLiteral(".mp4")));
    }
};

// The test creates a QWidget, so it needs the full application object, not the guiless main.
QTEST_MAIN(TestMedia)
#include "tst_media.moc"
