// Media rows of a conversation: box sizes, hostile pictures, the video message's states through the
// real player, saving attachments into Downloads, and the image preview.
#include "devserver/service_client.h"
#include "messages/message_fixtures.h"

#include "conversation/chat_screen.h"
#include "conversation/media/file_save.h"
#include "conversation/media/image_cache.h"
#include "conversation/media/image_decoder.h"
#include "conversation/media/media_box.h"
#include "conversation/media/media_content.h"
#include "conversation/media/media_rows.h"
#include "conversation/media/video_message.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_view.h"
#include "core/app_config.h"
#include "core/failure.h"
#include "engine/test_support.h"
#include "plugins/gallery_saver/gallery_saver_service.h"
#include "plugins/preview_thumbnailer/pan_zoom_service.h"
#include "plugins/video_libs/video_libs_service.h"
#include "plugins/video_output/video_output_service.h"
#include "screens/media/image_preview_screen.h"
#include "toolkit/binding.h"
#include "transfer/sealed_transfer.h"
#include "transfer/transfer_progress.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QBuffer>
#include <qcorotimer.h>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtEndian>
#include <QTest>
#include <QToolButton>
#include <zlib.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Gives the text errorText makes of a thrown std::exception, or an empty string when nothing is
// thrown. Tests therefore read an empty result as success; an exception of another type passes
// through.
QString failureText(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return errorText(std::current_exception());
    }
    return {};
}

// PNG is lossless, so pictures made here can be checked by exact colour after decoding.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray jpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// A yellow top left quarter on dark cyan, without an alpha channel. The two colours tell a test
// whether a picture was drawn at the right place and size.
QImage pattern(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), Qt::darkCyan);
    painter.fillRect(QRect(0, 0, w / 2, h / 2), Qt::yellow);
    return image;
}

// A valid PNG whose header claims the given size, with one tiny compressed row of data: what a
// decompression bomb looks like before it is inflated.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // Builds one PNG chunk: a big-endian length, the type, the data and a CRC. The length counts
    // the data alone, while the CRC covers type and data; a wrong one would let a decoder refuse
    // the chunk before the claimed size matters.
    auto chunk = [](const QByteArray& type, const QByteArray& data) {
        QByteArray out(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(data.size()), out.data());
        const QByteArray body = type + data;
        out += body;
        QByteArray crc(4, Qt::Uninitialized);
        qToBigEndian<quint32>(
            quint32(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))),
            crc.data());
        return out + crc;
    };
    // IHDR takes 13 bytes. The last three stay zero, which selects the standard compression and
    // filter methods and no interlacing.
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(width, header.data());
    qToBigEndian<quint32>(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 2; // RGB
    // Far too little for the sizes claimed: one RGB row of 100000 pixels needs 300001 bytes with
    // its filter byte.
    QByteArray raw(64, '\0');
    QByteArray packed(compressBound(uLong(raw.size())), Qt::Uninitialized);
    uLongf packedSize = uLongf(packed.size());
    // packedSize goes in as the capacity and comes back as the length used, so the buffer has to
    // be cut to it afterwards.
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
             reinterpret_cast<const Bytef*>(raw.constData()), uLong(raw.size()));
    packed.truncate(qsizetype(packedSize));
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
           chunk("IEND", QByteArray());
}

// Writes a three-second test clip with ffmpeg and returns its path. The result is empty when
// ffmpeg is missing or produced no file, and the callers then skip their test. The length matters:
// videoMessageStates seeks to 2.0 seconds and expects a duration above 2.5.
QString makeClip(const QString& dir, const QString& name, const QString& size = QStringLiteral("320x240")) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        return {};
    const QString clip = QDir(dir).filePath(name);
    QProcess::execute(ffmpeg, {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               QStringLiteral("testsrc=size=%1:rate=25:duration=3").arg(size), "-pix_fmt",
                               "yuv420p", clip});
    return QFile::exists(clip) ? clip : QString();
}

// An unreadable file gives empty bytes, so comparing the result with contents that are not empty
// also proves that the file exists.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps the event loop running while it polls, which downloads, decoding and the player need in
// order to finish. Returns false when the condition still fails after the time limit.
bool waitFor(const std::function<bool()>& done, int ms = 15000) {
    return QTest::qWaitFor(done, ms);
}

// Files in the temporary folder named by a bare UUID: what downloads write before moving.
QStringList temporaryDownloads() {
    QStringList names;
    // The fixed 4 and the [89ab] group are the version and variant digits of a random UUID, which
    // keeps most other temporary files out of the list.
    const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (const QString& name : QDir::temp().entryList(QDir::Files))
        if (uuid.match(name).hasMatch())
            names << name;
    return names;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration; a slot ending in _data fills
// the table for the test it is named after. The account, chat, message store and data folder live
// for the whole suite, while Downloads is emptied after each run, so tests must not count on an
// empty store.
class TestMediaDisplay : public QObject {
    Q_OBJECT

    // One local chat service and one chat for the suite.
    std::unique_ptr<vesk::testing::DevServerProcess> server_;
    std::unique_ptr<test::TempStore> store_;
    QString token_;
    ChatRow chat_;
    // The folder the gallery saver writes to, standing for the user's Downloads.
    QTemporaryDir downloads_;
    // Where saveAttachment keeps opened copies. It is not emptied between tests; the names there
    // come from file UUIDs.
    QTemporaryDir data_;
    // Gives each record its own place in the chat, since the records are otherwise made with the
    // same timestamp.
    quint64 order_ = 1;

    // Uploads the contents and returns the message that announces them. The size is that of the
    // plain contents, not of the sealed upload; the failing saves change it to make the two
    // disagree. The record is not stored here.
    MessageRecord fileRecord(const QByteArray& contents, const QString& fileName) {
        MessageRecord record = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        record.kind = QStringLiteral("file");
        record.text.reset();
        record.fileName = fileName;
        record.size = contents.size();
        record.fileUuid = upload(contents, QStringLiteral("file"));
        return record;
    }

    // Seals the contents with the chat's key and the identity of chat and sender, uploads them and
    // returns the UUID of the upload. A message that names another sender cannot open them later,
    // which one row of failedSavesLeaveNothing relies on.
    QString upload(const QByteArray& contents, const QString& kind) {
        const FileSealing sealing{chat_.key, chat_.chatUuid, chat_.userUuid};
        return test::await(
            uploadSealedFile(UploadSource::fromBytes(contents), kind, chat_.chatUuid, token_, sealing));
    }

    // A conversation screen over the suite's chat as the app builds it, loaded and shown.
    ChatScreen* openConversation(Navigator& navigator, const QString& dataDir, int height = 800) {
        ChatServices services = ChatServices::engineDefaults();
        // Suspends once even though the folder is known, so the screen has to cope with a path
        // that arrives after it was built.
        services.appDataDir = [dataDir]() -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(0ms);
            co_return dataDir;
        };
        ChatScreenParams params;
        params.token = token_;
        params.chat = chat_;
        navigator.resize(900, height);
        auto* screen = new ChatScreen(params, services);
        // The spy has to exist before the screen is pushed and the event loop runs, or a quick
        // first load would be missed.
        QSignalSpy loaded(screen->state(), &ChatScreenState::firstLoadFinished);
        navigator.push(screen);
        navigator.show();
        // Waits at most the five seconds that QSignalSpy allows by default; callers have to check
        // for null.
        if (!loaded.wait())
            return nullptr;
        screen->messageModel()->sync();
        return screen;
    }

    // Without a state the save runs with no progress reported to the test.
    FileSavePlace savePlace(FileSaveState* state = nullptr) { return {data_.path(), token_, state}; }

private slots:
    // The order matters. The configuration is read from the running server, the token is needed to
    // create the chat, and the store is opened before the chat is inserted into it.
    void initTestCase() {
        // Services are kept as void pointers, so each comes with a deleter that casts back to the
        // type it was registered with.
        toolkit::registerService(GallerySaverService, gallery::createGallerySaver(downloads_.path()),
                                 [](void* s) { delete static_cast<GallerySaver*>(s); });
        toolkit::registerService(VideoLibrariesService, video::createVideoLibraries(),
                                 [](void* s) { delete static_cast<VideoLibraries*>(s); });
        toolkit::registerService(VideoOutputService, video::createVideoOutput(nullptr),
                                 [](void* s) { delete static_cast<VideoOutput*>(s); });
        toolkit::registerService(PanZoomViewsService, preview::createPanZoomViews(),
                                 [](void* s) { delete static_cast<PanZoomViews*>(s); });

        server_ = std::make_unique<vesk::testing::DevServerProcess>();
        QVERIFY2(server_->start(), qPrintable(server_->errorString()));
        setAppConfig(AppConfig::fromFile(server_->configPath()));
        vesk::testing::ServiceClient service(*server_);
        token_ = server_->signIn(QStringLiteral("media@example.org"));
        const auto created = nlohmann::json::parse(
            service.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token_}}).body);
        // The server gives the UUIDs of the chat and of its user; the key comes from
        // test::newChat.
        NewChat chat = test::newChat(QString::fromStdString(created.at("ChatUUID").get<std::string>()));
        chat.userUuid = QString::fromStdString(created.at("UserUUID").get<std::string>());
        store_ = std::make_unique<test::TempStore>();
        test::await(insertNewChat(chat));
        // These three fields are what sealing an upload needs, and the tests pass this row as the
        // chat.
        chat_.chatUuid = chat.chatUuid;
        chat_.userUuid = chat.userUuid;
        chat_.key = chat.key;
    }

    void cleanupTestCase() {
        // The services go first, then the store and the server in the reverse order of their
        // creation.
        for (const char* name :
             {GallerySaverService, VideoOutputService, VideoLibrariesService, PanZoomViewsService})
            toolkit::registerService(name, nullptr, nullptr);
        store_.reset();
        server_.reset();
    }

    // Runs after every test and every data row. removeRecursively deletes the folder itself as
    // well, so it is made again for the saver, which was given its path once. Tests that expect an
    // empty Downloads or an exact number of files depend on this.
    void cleanup() {
        QDir(downloads_.path()).removeRecursively();
        QDir().mkpath(downloads_.path());
    }

    void boxSizes_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<qreal>("window");
        QTest::addColumn<QSizeF>("box");
        // Images are limited to a width of 300: 1200x800 is scaled by 0.25 to 300x200. Videos may
        // take 500, so 1920x1080 becomes 500x281.25.
        QTest::newRow("wide image") << "image" << 1200 << 800 << 800.0 << QSizeF(300, 200);
        QTest::newRow("full HD video") << "video" << 1920 << 1080 << 800.0 << QSizeF(500, 281.25);
        // The height is limited to 70 percent of the window: 700 of 1000. A picture of 300x2000 is
        // scaled by 0.35 to 105x700, though its width alone would have fitted.
        QTest::newRow("tall image, by the window") << "image" << 300 << 2000 << 1000.0 << QSizeF(105, 700);
        QTest::newRow("small image never enlarged") << "image" << 120 << 90 << 800.0 << QSizeF(120, 90);
        QTest::newRow("tall video, both limits") << "video" << 1000 << 4000 << 1000.0 << QSizeF(175, 700);
        // A zero in either dimension, or a kind that is neither image nor video, gives the invalid
        // QSizeF.
        QTest::newRow("no dimensions") << "image" << 0 << 0 << 800.0 << QSizeF();
        QTest::newRow("one dimension") << "video" << 640 << 0 << 800.0 << QSizeF();
        QTest::newRow("a file has no box") << "file" << 640 << 480 << 800.0 << QSizeF();
    }
    void boxSizes() {
        QFETCH(QString, kind);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(qreal, window);
        QFETCH(QSizeF, box);
        MessageRecord record;
        record.kind = kind;
        record.width = width;
        record.height = height;
        const QSizeF got = mediaBoxSize(record, window);
        // An invalid QSizeF is -1 by -1, so adding 1 turns it into zero on both sides, which
        // qFuzzyCompare accepts as equal. A result of 0 by 0 would become 1 and fail, so "no box"
        // and "an empty box" stay distinct.
        QVERIFY2(qFuzzyCompare(got.width() + 1, box.width() + 1) &&
                     qFuzzyCompare(got.height() + 1, box.height() + 1),
                 qPrintable(QStringLiteral("%1x%2").arg(got.width()).arg(got.height())));
    }

    void progressPercent_data() {
        QTest::addColumn<qint64>("done");
        QTest::addColumn<qint64>("total"); // -1: unknown
        QTest::addColumn<int>("percent");  // -1: none
        // 524316 of 1048637 is 49.9998 percent; rounding would show 50.
        QTest::newRow("truncated") << qint64(524316) << qint64(1048637) << 49;
        QTest::newRow("complete") << qint64(1048637) << qint64(1048637) << 100;
        // A total of zero counts as complete, whatever has arrived, and must not lead to a
        // division by zero.
        QTest::newRow("empty reply") << qint64(0) << qint64(0) << 100;
        QTest::newRow("more than announced") << qint64(524316) << qint64(0) << 100;
        QTest::newRow("unknown length") << qint64(10) << qint64(-1) << -1;
    }
    void progressPercent() {
        QFETCH(qint64, done);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        // The table writes an absent value as -1; it is turned into an empty optional on the way
        // in, and back again for the comparison.
        const std::optional<int> got =
            transferPercent(done, total < 0 ? std::nullopt : std::optional<qint64>(total));
        QCOMPARE(got.value_or(-1), percent);
    }

    // Pictures from other members: a bomb's header, files cut short and non-pictures are refused
    // with a text, before any large allocation; a good one is decoded at the bubble's size.
    void hostilePictures_data() {
        // The second column holds a part of the expected text, so the wording around it may
        // change.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("failure"); // empty: decodes
        const QByteArray png = pngOf(pattern(640, 480));
        const QByteArray jpeg = jpegOf(pattern(640, 480));
        QTest::newRow("good png") << png << QString();
        QTest::newRow("good jpeg") << jpeg << QString();
        // The claimed size is ten thousand million pixels, about 40 GB at four bytes each, while
        // the file itself is tiny. The size in the header has to be enough for the refusal.
        QTest::newRow("bomb") << pngClaiming(100000, 100000) << "more than this program shows";
        // Both cut files keep a valid header, so their size is accepted and the fault shows up
        // while the picture data is read.
        QTest::newRow("png cut short") << png.left(png.size() / 2) << "cannot be read";
        QTest::newRow("jpeg cut short") << jpeg.left(jpeg.size() * 2 / 3) << "incomplete";
        QTest::newRow("not a picture") << QByteArray("just words, no picture at all") << "format";
        QTest::newRow("empty") << QByteArray() << "format";
    }
    void hostilePictures() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, failure);
        QTemporaryDir dir;
        const QString path = dir.filePath("picture");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // The same bytes are decoded from a file and from memory, since a local copy can be
        // either; both have to end alike.
        for (const LocalCopy& copy : {LocalCopy{path, std::nullopt}, LocalCopy{QString(), bytes}}) {
            QImage image;
            const QString text = failureText([&] { image = decodeImage(copy, QSize(300, 200)); });
            if (failure.isEmpty()) {
                QVERIFY2(text.isEmpty(), qPrintable(text));
                // 640x480 fitted into 300x200 is limited by the height: 640 * 200 / 480 is 266.67,
                // cut to 266.
                QCOMPARE(image.size(), QSize(266, 200));
            } else {
                QVERIFY2(text.contains(failure), qPrintable(text));
            }
        }

        // The cache reports the same once, off the interface thread, and keeps nothing for it.
        MediaImageCache cache;
        QSignalSpy ready(&cache, &MediaImageCache::ready);
        QSignalSpy failed(&cache, &MediaImageCache::failed);
        // The first request finds nothing and returns a null image at once; the decoding it starts
        // answers later through one of the two signals.
        QVERIFY(cache.image("m", LocalCopy{path, std::nullopt}, QSize(300, 200)).isNull());
        QVERIFY(waitFor([&] { return ready.size() + failed.size() > 0; }));
        QCOMPARE(failed.isEmpty(), failure.isEmpty());
        // Asked again, the cache hands out the decoded picture, or still a null image when
        // decoding failed.
        QCOMPARE(cache.image("m", LocalCopy{path, std::nullopt}, QSize(300, 200)).isNull(),
                 !failure.isEmpty());
        // The short wait gives a second signal time to arrive, so the count also shows that asking
        // again did not report the picture twice.
        QTest::qWait(20);
        QCOMPARE(ready.size() + failed.size(), 1);
    }

    void saveNames_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("saved"); // empty: refused
        QTest::newRow("plain") << "report.PDF"
                               << "report.PDF";
        // Whatever stands before the last separator is dropped, for both kinds of slash, so a name
        // cannot lead out of Downloads.
        QTest::newRow("folders dropped") << "../../etc/report.pdf"
                                         << "report.pdf";
        QTest::newRow("backslashes") << "C:\\Users\\x\\notes.txt"
                                     << "notes.txt";
        QTest::newRow("no extension") << "README"
                                      << "README";
        QTest::newRow("non-Latin") << "报告 2026.xlsx"
                                   << "报告 2026.xlsx";
        QTest::newRow("empty") << ""
                               << "";
        // After the separator nothing is left, so this is refused like an empty name.
        QTest::newRow("folder only") << "docs/"
                                     << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("dot dot") << "a/.."
                                 << "";
        // A leading dot would hide the saved file on Unix systems, so the name is refused rather
        // than changed.
        QTest::newRow("hidden") << ".bashrc"
                                << "";
        // Control characters are refused too; printed in a terminal, the escape sequence in the
        // next row would change the colour of the text.
        QTest::newRow("newline") << "a\nb.txt"
                                 << "";
        QTest::newRow("escape") << "a\x1b[31m.txt"
                                << "";
        // After U+202E the text is shown from right to left, so this program would appear as
        // "invoiceexe.pdf".
        QTest::newRow("right-to-left override") << QString::fromUtf8("invoice\u202Efdp.exe") << "";
    }
    void saveNames() {
        QFETCH(QString, fileName);
        QFETCH(QString, saved);
        auto* saver = toolkit::service<GallerySaver>(GallerySaverService);
        QString path;
        const QString text = failureText([&] { path = saver->saveBytes("contents", fileName); });
        if (saved.isEmpty()) {
            QVERIFY2(!text.isEmpty(), qPrintable(path));
            // Hidden files are listed as well, so a refused name that still left a dot file behind
            // would be noticed.
            QVERIFY(QDir(downloads_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        } else {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            // The saver returns the full path of the new file, not just its name.
            QCOMPARE(path, QDir(downloads_.path()).filePath(saved));
            QCOMPARE(readAll(path), QByteArray("contents"));
        }
    }

    // A name that is taken gets the next number before its extension; nothing is replaced and no
    // temporary file stays.
    void existingFilesAreNumbered() {
        auto* saver = toolkit::service<GallerySaver>(GallerySaverService);
        QTemporaryDir dir;
        const QString source = dir.filePath("src");
        QFile file(source);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("new");
        file.close();
        // The older file is put there directly, so the saver has to find it on disk rather than
        // remember its own saves.
        QFile old(QDir(downloads_.path()).filePath("report.pdf"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        QCOMPARE(QFileInfo(saver->saveFile(source, "report.pdf")).fileName(),
                 QStringLiteral("report (1).pdf"));
        QCOMPARE(QFileInfo(saver->saveFile(source, "report.pdf")).fileName(),
                 QStringLiteral("report (2).pdf"));
        // A free name is used as it is; the second save gets its number at the end because there
        // is no extension.
        QCOMPARE(QFileInfo(saver->saveBytes("x", "README")).fileName(), QStringLiteral("README"));
        QCOMPARE(QFileInfo(saver->saveBytes("y", "README")).fileName(), QStringLiteral("README (1)"));
        QCOMPARE(QFileInfo(saver->saveBytes("z", "a.tar.gz")).fileName(), QStringLiteral("a.tar.gz"));
        // The last suffix alone counts as the extension, so the number goes between "a.tar" and
        // ".gz".
        QCOMPARE(QFileInfo(saver->saveBytes("z", "a.tar.gz")).fileName(), QStringLiteral("a.tar (1).gz"));
        QCOMPARE(readAll(old.fileName()), QByteArray("old"));
        QVERIFY(
            failureText([&] { saver->saveFile(dir.filePath("missing"), "x.txt"); }).contains("Cannot read"));
        // The older report and its two numbered copies, two README files and two archives make
        // seven. A file left by the failed save of x.txt or a forgotten temporary one would raise
        // the count.
        QCOMPARE(QDir(downloads_.path()).entryList(QDir::Files | QDir::Hidden).size(), 7);
    }

    // A received file is downloaded, opened and saved byte for byte, with the ring's percent rising
    // and gone at the end; saving it again downloads it again into a new name.
    void savesReceivedFileByteForByte() {
        // Two full blocks of 524288 bytes and a third of 777, 1049353 in all. Sealed they come to
        // 1049437, so each block grows by 28 bytes. After the second block 1048632 bytes have
        // arrived, which is 99.9 percent and is reported as 99.
        QByteArray contents(2 * 524288 + 777, Qt::Uninitialized);
        for (qsizetype i = 0; i < contents.size(); ++i)
            contents[i] = char((i * 131) ^ (i >> 9));
        const MessageRecord record = fileRecord(contents, QStringLiteral("Quarterly Report.PDF"));
        FileSaveState state;
        // Records -1 once the file is no longer downloading, so a list ending in -1 means that the
        // ring has gone.
        QList<int> percents;
        connect(&state, &FileSaveState::changed, this,
                [&](const QString& uuid) { percents << state.downloading(uuid).value_or(-1); });
        // Taken beforehand, so files that other programs left in the temporary folder do not
        // disturb the comparison at the end.
        const QStringList before = temporaryDownloads();
        const QString saved = test::await(saveAttachment(savePlace(&state), chat_, record));
        QCOMPARE(saved, QDir(downloads_.path()).filePath("Quarterly Report.PDF"));
        QVERIFY(readAll(saved) == contents);
        // Sealed bytes received over the announced length, truncated: 524316 of 1049437 is 49.
        QCOMPARE(percents, (QList<int>{0, 49, 99, 100, -1}));
        // The data directory keeps the opened copy under its local name, extension in lower case.
        QVERIFY(readAll(QDir(data_.path()).filePath(*record.fileUuid + ".pdf")) == contents);

        percents.clear();
        const QString again = test::await(saveAttachment(savePlace(&state), chat_, record));
        // The number goes before the extension, whose capitals are kept in Downloads.
        QCOMPARE(QFileInfo(again).fileName(), QStringLiteral("Quarterly Report (1).PDF"));
        QVERIFY(readAll(again) == contents);
        // A first value of 0 shows that a new download was started, although the data folder still
        // holds the opened copy: this record does not name it in localFile.
        QCOMPARE(percents.first(), 0);
        QCOMPARE(temporaryDownloads(), before);

        // A copy on this device is saved without a download.
        MessageRecord own = record;
        // Names the copy left by the saves above. The file UUID is made useless next, so any
        // attempt to download would fail the test.
        own.localFile = *record.fileUuid + ".pdf";
        own.fileUuid = QStringLiteral("no-such-file");
        percents.clear();
        QVERIFY(readAll(test::await(saveAttachment(savePlace(&state), chat_, own))) == contents);
        QVERIFY(percents.isEmpty());
    }

    // A stream that opens cleanly but is not the whole file, a missing file and a refused name all
    // fail with a text and leave nothing in Downloads, the data folder or the temporary folder.
    void failedSavesLeaveNothing_data() {
        // The first column names what is spoiled in an otherwise good record; the test body
        // applies it after the upload.
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("failure");
        QTest::newRow("cut at a box boundary") << "shorter"
                                               << "announces";
        QTest::newRow("longer than its message") << "longer"
                                                 << "announces";
        QTest::newRow("missing on the file host") << "missing"
                                                  << "Not Found";
        // No particular text is expected: every string contains the empty one, so the separate
        // check that the text is not empty does the work here.
        QTest::newRow("other sealing identity") << "identity"
                                                << "";
        QTest::newRow("hidden name") << "name"
                                     << "starts with a dot";
    }
    void failedSavesLeaveNothing() {
        QFETCH(QString, change);
        QFETCH(QString, failure);
        // Exactly two blocks, so that an announced size of one or three blocks differs from the
        // contents at a block boundary, where each received block still opens correctly.
        MessageRecord record = fileRecord(QByteArray(2 * 524288, 'q'), QStringLiteral("data.bin"));
        if (change == "shorter")
            record.size = 3 * 524288; // the message names a third block the stream lacks
        if (change == "longer")
            record.size = 524288;
        // A fresh UUID that was never uploaded, so the server has nothing under it.
        if (change == "missing")
            record.fileUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The sender's UUID is part of what the contents were sealed with; changing it makes a
        // complete download impossible to open.
        if (change == "identity")
            record.userUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        if (change == "name")
            record.fileName = QStringLiteral(".profile");
        FileSaveState state;
        const QStringList before = temporaryDownloads();
        QString text;
        // Catches everything, unlike failureText, so an exception of another type also ends up as
        // text.
        try {
            test::await(saveAttachment(savePlace(&state), chat_, record));
        } catch (...) {
            text = errorText(std::current_exception());
        }
        QVERIFY(!text.isEmpty());
        QVERIFY2(text.contains(failure), qPrintable(text));
        QVERIFY(!state.downloading(record.messageUuid));
        QVERIFY(QDir(downloads_.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
        // The opened copy would carry this name in the data folder, as it does after a successful
        // save.
        QVERIFY(!QFile::exists(QDir(data_.path()).filePath(*record.fileUuid + ".bin")));
        QCOMPARE(temporaryDownloads(), before);

        // The save button shows the bare text in the dialog and no snack.
        QWidget window;
        window.resize(400, 300);
        window.show();
        const QString shown = test::await(onSaveAttachment(&window, false, savePlace(), chat_, record));
        QVERIFY(shown.isEmpty());
    }

    // A video message against the local chat service, through every state to the first frame of
    // the real player, and released with the screen.
    void videoMessageStates() {
        QTemporaryDir dir;
        const QString clip = makeClip(dir.path(), "clip.mp4");
        if (clip.isEmpty())
            QSKIP("ffmpeg is not installed");
        const QByteArray video = readAll(clip);
        MessageRecord record = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        record.kind = QStringLiteral("video");
        record.text.reset();
        record.width = 320;
        record.height = 240;
        // Capitals in the extension on purpose: the copy kept in the data folder has to end in
        // ".mp4".
        record.fileName = QStringLiteral("clip.MP4");
        record.size = video.size();
        record.thumbnailUuid = upload(jpegOf(pattern(320, 240)), QStringLiteral("image"));
        record.fileUuid = upload(video, QStringLiteral("video"));
        QVERIFY(test::await(storeMessage(record)));

        QWidget window;
        window.resize(600, 400);
        window.show();
        QTemporaryDir data;
        // Counts calls of the function given to MediaPlace; the download has to cause at least
        // one.
        int updates = 0;
        MediaRows rows(MediaPlace{data.path(), token_, &window, [&updates] { ++updates; }}, chat_);
        VideoMessage* message = rows.video(record);
        QCOMPARE(message->state(), VideoMessage::State::Hourglass);
        // The hourglass stays until the thumbnail has been fetched and opened; after that the
        // video itself is offered for download.
        QVERIFY(waitFor([&] { return message->state() != VideoMessage::State::Hourglass; }));
        QCOMPARE(message->state(), VideoMessage::State::Download);
        QVERIFY(message->thumbnail());

        QList<VideoMessage::State> seen;
        QList<int> percents;
        // Connected after the Download state was reached, so the first state recorded is Progress.
        // The signal also comes for each new percentage, so repeats of a state are folded into
        // one.
        connect(message, &VideoMessage::changed, this, [&] {
            if (seen.isEmpty() || seen.last() != message->state())
                seen << message->state();
            if (message->state() == VideoMessage::State::Progress)
                percents << message->percent();
        });
        // activate does what the present state calls for: here it starts the download, and further
        // down, in the Play state, it opens the player.
        QVERIFY(rows.activate(record, &window));
        QVERIFY(waitFor([&] { return message->state() == VideoMessage::State::Play; }));
        QCOMPARE(seen.first(), VideoMessage::State::Progress);
        QCOMPARE(seen.last(), VideoMessage::State::Play);
        QCOMPARE(percents.first(), 0);
        QVERIFY(readAll(QDir(data.path()).filePath(*record.fileUuid + ".mp4")) == video);
        QVERIFY(updates > 0);

        // Created before activate, because the player is announced during that call.
        QSignalSpy player(&rows, &MediaRows::playerChanged);
        QVERIFY(rows.activate(record, &window));
        QCOMPARE(message->state(), VideoMessage::State::Player);
        VideoController* controller = message->controller();
        QVERIFY(controller);
        QVERIFY(!player.isEmpty());
        // The second argument of the signal is the widget that has to be laid over the row.
        QCOMPARE(player.last().at(1).value<QWidget*>(), controller->view());
        // No events have been processed since the player was opened, so its first frame cannot
        // have been missed; it has to be reported exactly once.
        QSignalSpy firstFrame(controller, &VideoController::firstFrame);
        QVERIFY(waitFor([&] { return controller->hasFrame(); }));
        QCOMPARE(firstFrame.size(), 1);

        // The controls drive the player: pause, seek and volume, all from the keyboard.
        QWidget* view = controller->view();
        auto* playPause = view->findChild<QToolButton*>("videoPlayPause");
        auto* volume = view->findChild<QSlider*>("videoVolume");
        QVERIFY(playPause && volume);
        // The name tells what a click will do, so it reads "Pause" while the video plays and
        // "Play" once it is paused.
        QCOMPARE(playPause->accessibleName(), QStringLiteral("Pause"));
        playPause->click();
        QVERIFY(waitFor([&] { return controller->player()->paused(); }));
        QCOMPARE(playPause->accessibleName(), QStringLiteral("Play"));
        // The player is paused by now, so the position stays where the seek puts it; 0.2 seconds
        // are allowed because a seek may land on a nearby frame.
        controller->player()->seek(2.0);
        QVERIFY(waitFor([&] { return std::abs(controller->player()->position() - 2.0) < 0.2; }));
        // The slider needs the focus to be usable by keyboard; one Page Down has to arrive in the
        // player as a volume of 90.
        volume->setFocus();
        QTest::keyClick(volume, Qt::Key_PageDown);
        QVERIFY(waitFor([&] { return controller->player()->volume() == 90; }));
        QVERIFY(controller->player()->duration() > 2.5);

        // Scrolled away and back: a new bubble finds the player in the cache.
        VideoMessage again(rows.caches(), MediaPlace{data.path(), token_, &window, {}}, chat_, record);
        // This message shares the caches but starts without any state of its own, so reaching
        // Player shows that the open player was found there.
        again.start();
        QVERIFY(waitFor([&] { return again.state() == VideoMessage::State::Player; }));

        // A QPointer turns null when its widget is deleted. No events are processed between
        // release and the check, so the widget has to be deleted within that call.
        const QPointer<QWidget> alive = view;
        rows.release();
        QVERIFY(!alive);
        QVERIFY(!videoControllerOf(*rows.caches(), record.messageUuid));
    }

    // Without a thumbnail only the hourglass shows, and no download is offered; a file that is
    // not a video fails with a text and the play button stays.
    void videoFailures() {
        QWidget window;
        window.resize(600, 400);
        window.show();
        QTemporaryDir data;
        MediaRows rows(MediaPlace{data.path(), token_, &window, {}}, chat_);
        MessageRecord missing = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        missing.kind = QStringLiteral("video");
        // Neither UUID was ever uploaded, so fetching the thumbnail has to fail.
        missing.thumbnailUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        missing.fileUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        VideoMessage* lost = rows.video(missing);
        // A state that must not change gives nothing to wait for, so the test allows a fixed time
        // for the fetch to fail.
        QTest::qWait(1500);
        QCOMPARE(lost->state(), VideoMessage::State::Hourglass);
        QVERIFY(!rows.activate(missing, &window));

        QFile junk(QDir(data.path()).filePath("junk.mp4"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        // Plain letters under a video's name: the fault can be found only by opening the file.
        junk.write(QByteArray(64 * 1024, 'x'));
        junk.close();
        MessageRecord bad = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        bad.kind = QStringLiteral("video");
        bad.thumbnailUuid = upload(jpegOf(pattern(64, 48)), QStringLiteral("image"));
        bad.localFile = QStringLiteral("junk.mp4");
        VideoMessage* message = rows.video(bad);
        // The message names a local copy, so it goes to Play without a download once its thumbnail
        // is there.
        QVERIFY(waitFor([&] { return message->state() == VideoMessage::State::Play; }));
        QVERIFY(rows.activate(bad, &window));
        // The controller exists at first even for a broken file; the player reports the failure
        // later, through the event loop.
        QVERIFY(message->controller());
        QSignalSpy failed(message, &VideoMessage::failed);
        QVERIFY(waitFor([&] { return !failed.isEmpty(); }));
        QVERIFY2(failed.first().first().toString().startsWith("The video cannot be played"),
                 qPrintable(failed.first().first().toString()));
        // No player stays; the play button is back.
        QVERIFY(waitFor([&] { return message->state() == VideoMessage::State::Play; }));
        QVERIFY(!message->controller());
    }

    // A received "video" that is a stream playlist naming segments on the network: the player
    // fails without a single connection going out.
    void playerOpensNoNetwork() {
        QTcpServer listener;
        // No port is given, so the system picks a free one, and the playlist is written with that
        // number.
        QVERIFY(listener.listen(QHostAddress::LocalHost));
        int connections = 0;
        // Any attempt to connect is counted and dropped at once, so a player that did try would
        // not hang on it.
        connect(&listener, &QTcpServer::newConnection, this, [&] {
            ++connections;
            delete listener.nextPendingConnection();
        });
        QTemporaryDir dir;
        QFile playlist(dir.filePath("video.mp4"));
        QVERIFY(playlist.open(QIODevice::WriteOnly));
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(listener.serverPort());
        // A well-formed playlist under the name video.mp4; a player that goes by the contents
        // would recognise it and fetch both segments.
        playlist.write("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                       "#EXTINF:2.0,\n" +
                       url + "/a.ts\n#EXTINF:2.0,\n" + url + "/b.ts\n#EXT-X-ENDLIST\n");
        playlist.close();
        QWidget window;
        bool failed = false;
        VideoPlayerEvents events;
        events.failed = [&failed](const QString&) { failed = true; };
        auto* output = toolkit::service<VideoOutput>(VideoOutputService);
        std::unique_ptr<VideoPlayer> player = output->open(playlist.fileName(), std::move(events), &window);
        QVERIFY(waitFor([&] { return failed; }));
        // Keeps listening for a while after the failure, so that a connection made late is still
        // counted.
        QTest::qWait(300);
        QCOMPARE(connections, 0);
        QVERIFY(!player->hasFrame());
    }

    // An image row: the hourglass, then the picture at the box's size; a click opens the preview,
    // which zooms from the keyboard and wheel, fits, and goes back with Escape.
    void imageRowAndPreview() {
        const QImage picture = pattern(1200, 800);
        MessageRecord record = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        record.kind = QStringLiteral("image");
        record.text.reset();
        record.width = 1200;
        record.height = 800;
        record.fileName = QStringLiteral("photo.png");
        const QByteArray png = pngOf(picture);
        record.size = png.size();
        record.fileUuid = upload(png, QStringLiteral("image"));
        QVERIFY(test::await(storeMessage(record)));

        Navigator navigator;
        auto* page = new QWidget;
        navigator.push(page);
        navigator.resize(800, 600);
        navigator.show();
        QTemporaryDir data;
        MediaRows rows(MediaPlace{data.path(), token_, &navigator, {}}, chat_);
        // 1200x800 is limited by the width and gives 300x200. At a device ratio of 2.0 the decoded
        // picture therefore has to be 600x400 pixels.
        const QSizeF box = mediaBoxSize(record, 600);
        // The first request starts the download and decoding and has no picture yet; the wait
        // below asks again until it has one.
        QVERIFY(rows.content(record, box, 2.0).picture.isNull());
        QVERIFY(waitFor([&] { return !rows.content(record, box, 2.0).picture.isNull(); }));
        QCOMPARE(rows.content(record, box, 2.0).picture.size(), QSize(600, 400));

        // Drawn in both themes without a fault, the hourglass first.
        for (const QColor base : {QColor(Qt::white), QColor(0x20, 0x20, 0x20)}) {
            QPalette palette;
            palette.setColor(QPalette::AlternateBase, base);
            QImage canvas(320, 220, QImage::Format_ARGB32);
            canvas.fill(base);
            QPainter painter(&canvas);
            paintMediaBox(painter, QRectF(QPointF(10, 10), box), MediaBoxContent{}, palette);
            paintMediaBox(painter, QRectF(QPointF(10, 10), box), rows.content(record, box), palette);
            paintSaveControl(painter, QRectF(0, 0, 24, 24), 40, palette);
        }

        QSignalSpy preview(&rows, &MediaRows::previewRequested);
        // The rows only announce the wish for a preview; opening the screen is left to the owner
        // of the page, a part played here by this connection.
        connect(&rows, &MediaRows::previewRequested, page,
                [page](const LocalCopy& copy) { openImagePreview(page, copy, false); });
        // The point and the box share one coordinate system, and (40,40) lies inside the box that
        // starts at (10,10).
        QVERIFY(rows.click(record, QRectF(QPointF(10, 10), box), QPointF(40, 40), page));
        QCOMPARE(preview.size(), 1);
        auto* screen = qobject_cast<ImagePreviewScreen*>(navigator.top());
        QVERIFY(screen);
        QCOMPARE(screen->findChild<QLabel*>("previewTitle")->text(), QStringLiteral("Preview"));
        // The view appears once the picture has been decoded, so until then the screen has none.
        QVERIFY(waitFor([&] { return screen->view() != nullptr; }));
        PanZoomView* view = screen->view();
        QWidget* widget = view->widget();
        QTRY_VERIFY(widget->hasFocus());
        const double fitted = view->scale();
        // The picture is 1200 wide and the window 800, so the fitted scale can be 0.67 at most.
        QVERIFY(fitted < 1.0);
        // One pixel is allowed for rounding the scaled size.
        QVERIFY(widget->width() >= 1200 * fitted - 1 && widget->height() >= 800 * fitted - 1);

        QTest::keyClick(widget, Qt::Key_Plus);
        QVERIFY(view->scale() > fitted);
        // Panning works on the enlarged picture. The key 0 then has to restore both the fitted
        // scale and the position, hence the comparison with the panned offset.
        QTest::keyClick(widget, Qt::Key_Right);
        const QPointF panned = view->offset();
        QTest::keyClick(widget, Qt::Key_0);
        QCOMPARE(view->scale(), fitted);
        QVERIFY(view->offset() != panned);
        // 240 in the angle delta is two notches of an ordinary wheel, turned away from the user,
        // which zooms in.
        QWheelEvent wheel(QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)), {}, QPoint(0, 240),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
        QVERIFY(view->scale() > fitted);
        // Zooming out never goes below the fitted size.
        for (int i = 0; i < 10; ++i)
            QTest::keyClick(widget, Qt::Key_Minus);
        QCOMPARE(view->scale(), fitted);

        QTest::keyClick(widget, Qt::Key_Escape);
        QTRY_COMPARE(navigator.depth(), 1);
    }

    // Through a conversation screen as the app builds it: the image row gets its picture drawn in
    // its box, a tap on it opens the preview, and the file row's save control saves the file with
    // its ring running.
    void conversationScreenShowsMedia() {
        MessageRecord image = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        image.kind = QStringLiteral("image");
        image.text.reset();
        image.width = 1200;
        image.height = 800;
        image.fileName = QStringLiteral("photo.png");
        const QByteArray png = pngOf(pattern(1200, 800));
        image.size = png.size();
        image.fileUuid = upload(png, QStringLiteral("image"));
        QVERIFY(test::await(storeMessage(image)));
        // More than one block of 524288 bytes, so the download does not arrive in a single piece.
        QByteArray contents(600'000, Qt::Uninitialized);
        for (qsizetype i = 0; i < contents.size(); ++i)
            contents[i] = char(i * 7 + (i >> 11));
        MessageRecord file = fileRecord(contents, QStringLiteral("notes.txt"));
        // One later than the image, so the two rows have a settled order.
        file.createdAt += 1;
        QVERIFY(test::await(storeMessage(file)));

        QTemporaryDir data;
        Navigator navigator;
        ChatScreen* screen = openConversation(navigator, data.path());
        QVERIFY(screen);
        MessageView* view = screen->messageView();
        const int imageRow = screen->messageModel()->rowOfMessage(image.messageUuid);
        const int fileRow = screen->messageModel()->rowOfMessage(file.messageUuid);
        QVERIFY(imageRow >= 0 && fileRow >= 0);
        view->scrollTo(screen->messageModel()->index(imageRow));

        // The box of the Part's size, first the hourglass, then the decoded picture: the yellow
        // quarter at its top left and the cyan rest at its bottom right.
        QCOMPARE(view->placedGeometry(imageRow).content.size(), QSize(300, 200));
        // Reads one pixel of the view at an offset from the image box. The box is fetched anew
        // each time because rows may move. The screenshot is in device pixels: with a ratio of 2,
        // a box at (100,50) and an offset of (20,20) give the pixel (240,140).
        auto pixel = [&](QPoint offset) {
            const QRect box = view->placedGeometry(imageRow).content;
            const QImage shot = view->viewport()->grab().toImage();
            return QColor(shot.pixel((box.topLeft() + offset) * shot.devicePixelRatio()));
        };
        // The yellow quarter covers 150x100 of the box, so (20,20) lies inside it and (280,180)
        // outside. The check is repeated while the hourglass is still shown.
        QTRY_VERIFY_WITH_TIMEOUT(pixel(QPoint(20, 20)) == QColor(Qt::yellow), 15000);
        QCOMPARE(pixel(QPoint(280, 180)), QColor(Qt::darkCyan));

        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->placedGeometry(imageRow).content.center());
        auto* preview = qobject_cast<ImagePreviewScreen*>(navigator.top());
        QVERIFY(preview);
        QVERIFY(waitFor([&] { return preview->view() != nullptr; }));
        QTest::keyClick(preview->view()->widget(), Qt::Key_Escape);
        // The pop may finish after the key press, so the check is repeated.
        QTRY_COMPARE(navigator.top(), screen);

        auto* content = dynamic_cast<MediaRowsContent*>(view->mediaContent());
        QVERIFY(content);
        QList<int> ring;
        // The state the screen itself uses, so the ring is followed for a save started by a real
        // click.
        FileSaveState& state = content->rows().saveState();
        connect(&state, &FileSaveState::changed, this,
                [&](const QString& uuid) { ring << state.downloading(uuid).value_or(-1); });
        // The row's accessible text ends with the action it offers, and "Save" has to be offered
        // before the click.
        QVERIFY(screen->messageModel()->accessibleText(fileRow).endsWith(QStringLiteral(", Save")));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->placedGeometry(fileRow).fileButton.center());
        const QString saved = QDir(downloads_.path()).filePath(QStringLiteral("notes.txt"));
        // Both conditions are awaited together: the ring has to be gone and the file complete.
        QVERIFY(waitFor([&] { return ring.endsWith(-1) && readAll(saved) == contents; }));
        QCOMPARE(ring.first(), 0);
        QVERIFY(!screen->window()->findChild<ErrorDialog*>());
    }

    // A received video through the screen: its centre control downloads, then plays; the player
    // lies over the row's box with its controls readable on black, follows the list when it
    // scrolls, and goes with the screen.
    void conversationScreenPlaysVideo() {
        QTemporaryDir dir;
        const QString clip = makeClip(dir.path(), "clip.mp4");
        if (clip.isEmpty())
            QSKIP("ffmpeg is not installed");
        const QByteArray video = readAll(clip);
        // Rows above it, so that the list scrolls.
        for (int i = 0; i < 3; ++i)
            QVERIFY(test::await(
                storeMessage(test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000))));
        MessageRecord record = test::textRecord(chat_.chatUuid, chat_.userUuid, order_++, 1'700'000'000);
        record.kind = QStringLiteral("video");
        record.text.reset();
        record.width = 320;
        record.height = 240;
        record.fileName = QStringLiteral("clip.mp4");
        record.size = video.size();
        record.thumbnailUuid = upload(jpegOf(pattern(320, 240)), QStringLiteral("image"));
        record.fileUuid = upload(video, QStringLiteral("video"));
        QVERIFY(test::await(storeMessage(record)));

        QTemporaryDir data;
        Navigator navigator;
        // A QPointer because the test deletes the screen itself at the end. The low window makes
        // the rows taller than the list, so that it can scroll.
        QPointer<ChatScreen> screen = openConversation(navigator, data.path(), 420);
        QVERIFY(screen);
        MessageView* view = screen->messageView();
        MessageListModel* model = screen->messageModel();
        const int row = model->rowOfMessage(record.messageUuid);
        QVERIFY(row >= 0);
        view->scrollTo(model->index(row));
        // Worked out anew on each use, as scrolling moves the row.
        auto box = [&] { return view->placedGeometry(row).content; };
        QCOMPARE(box().size(), QSize(320, 240));

        // The action at the end of the accessible text shows which state the row has reached, so
        // each click waits for the one before to take effect.
        QVERIFY(waitFor([&] { return model->accessibleText(row).endsWith(QStringLiteral(", Download")); }));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box().center());
        QVERIFY(waitFor([&] { return model->accessibleText(row).endsWith(QStringLiteral(", Play")); }));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box().center());

        QWidget* player = nullptr;
        // The player is a child of the viewport, so its geometry and the row's box share
        // coordinates and can be compared directly.
        QVERIFY(waitFor([&] {
            player = view->viewport()->findChild<QWidget*>("videoPlayer");
            return player && player->isVisible() && player->geometry() == box();
        }));
        const QPointer<QWidget> alive = player;
        auto* playPause = player->findChild<QToolButton*>("videoPlayPause");
        QVERIFY(playPause);
        // The bar under the picture is black, as the white controls need.
        const QImage shot = player->grab().toImage();
        // Samples a point near the bottom left corner, inside the control bar; a grey value below
        // 60 of 255 counts as dark enough.
        QVERIFY(qGray(shot.pixel(1, shot.height() - 2)) < 60);

        // Scrolled, the player moves with its row.
        QScrollBar* scroll = view->verticalScrollBar();
        // The list needs more than 40 pixels of scroll range, or the step below might not move it
        // by the full amount.
        QVERIFY(scroll->maximum() > 40);
        const QRect before = player->geometry();
        scroll->setValue(scroll->value() - 40);
        // Matching the box is not enough: the geometry must also differ from the earlier one, or a
        // player and row that both stayed put would pass.
        QVERIFY(waitFor([&] { return player->geometry() == box() && player->geometry() != before; }));

        // The player has to go together with the screen, before any further events are processed.
        delete screen.data();
        QVERIFY(!alive);
    }

    void previewOfHostileImage() {
        Navigator navigator;
        navigator.push(new QWidget);
        // The bytes are given directly, without a file. The last argument selects the Chinese
        // texts that are checked below.
        auto* screen = new ImagePreviewScreen(LocalCopy{QString(), pngClaiming(90000, 90000)}, true);
        navigator.push(screen);
        navigator.show();
        // The refusal shows up as the screen's failure text, and no view is created for the
        // picture.
        QVERIFY(waitFor([&] { return !screen->failure().isEmpty(); }));
        QVERIFY(!screen->view());
        QCOMPARE(screen->findChild<QLabel*>("previewTitle")->text(), QStringLiteral("预览"));
        QCOMPARE(screen->findChild<QToolButton*>("previewBack")->accessibleName(), QStringLiteral("返回"));
        // The way back has to work although no picture was ever shown.
        screen->findChild<QToolButton*>("previewBack")->click();
        QTRY_COMPARE(navigator.depth(), 1);
    }
};

// The class with Q_OBJECT is defined in this source file, so the output of moc has to be included
// after it.
QTEST_MAIN(TestMediaDisplay)
#include "tst_media_display.moc"
