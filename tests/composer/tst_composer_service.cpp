// The composer against the local chat service: what this device sends from the composer (a picked
// image, video and file, a pasted image, a sticker) reaches a second account, which opens the
// attachment to the same bytes.
#include "composer_fixtures.h"
#include "conversation/chat_screen.h"
#include "conversation/composer/composer.h"
#include "store/app_data_dir.h"
#include "sync/service_fixtures.h"
#include "transfer/sealed_transfer.h"

#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;

// The single test slot runs against state that initTestCase() builds once: a running server,
// Alice's app objects in home_, and Bob as just a token and a socket. Alice sends through the real
// composer, while Bob's side is played by bobReads(), which takes the message off the socket, and
// bobOpens(), which downloads and unseals its file.
class TestComposerService : public QObject {
    Q_OBJECT

    DevServerProcess server_;
    // Members are destroyed in reverse order, so home_, window_ and store_ go before this
    // directory is removed, and server_ goes last.
    QTemporaryDir home_dir_;
    std::unique_ptr<TempStore> store_;
    QString aliceToken_;
    QString bobToken_;
    Identity alice_;
    // Copied from the chat row stored for Alice, so bobOpens() unseals with the same key her side
    // holds.
    QString key_;
    vesk::testing::SocketClient bobSocket_;
    QWidget window_;
    HomeState home_;
    FakeFileDialog dialog_;
    FakeClipboardImage clipboard_;

    ChatServices services() {
        // Starts from the engine defaults and replaces only the two video calls, because clip.mp4
        // in the test holds patterned bytes that no video reader could parse.
        ChatServices services = ChatServices::engineDefaults();
        // The video readers have suites of their own; the uploads here are real.
        services.probeVideo = [](QString) -> QCoro::Task<VideoInfo> {
            // Even a zero sleep suspends the coroutine, so the caller gets its answer through the
            // event loop and not within the call.
            co_await QCoro::sleepFor(0ms);
            co_return VideoInfo{320, 240, 3};
        };
        const QString dir = home_dir_.path();
        // The captured dir lives in the lambda object, not in the coroutine frame, and is read
        // after the suspension, so the stored function has to outlive the task.
        services.writeVideoThumbnail = [dir](QString, int, int) -> QCoro::Task<QString> {
            co_await QCoro::sleepFor(0ms);
            const QString path = QDir(dir).filePath(newUuidV4());
            // The path is a bare UUID without a suffix, so the format has to be named explicitly.
            QImage(32, 24, QImage::Format_RGB32).save(path, "JPG");
            co_return path;
        };
        return services;
    }

    // Bob's next frame of a message of this kind, opened with the chat's Key.
    std::optional<MessageRecord> bobReads(const QString& kind) {
        // Frames that don't match are consumed and lost, so call this in the order of the sends.
        // It ends with nullopt once the socket yields no further frame.
        while (const std::optional<QString> text = bobSocket_.next()) {
            const Json frame = Json::parse(text->toStdString());
            if (frame.value("UserUUID", std::string()) != alice_.userUuid.toStdString())
                continue;
            const std::optional<MessageRecord> record = await(decodeMessage(frame));
            if (record && record->kind == kind)
                return record;
        }
        return std::nullopt;
    }

    // The record must carry a fileUuid, which is dereferenced unchecked. The sealing names Alice,
    // the sender, while the download itself uses Bob's token.
    QByteArray bobOpens(const MessageRecord& record) {
        const FileSealing sealing{key_, alice_.chatUuid, alice_.userUuid};
        const DownloadResult result =
            await(downloadSealedFile(alice_.chatUuid, record.kind, *record.fileUuid, bobToken_, sealing,
                                     DownloadDestination::memory(), {}, record.size));
        return result.bytes;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Set before TempStore and appDataDir() run, so that a data path taken from this variable
        // falls inside home_dir_.
        qputenv("XDG_DATA_HOME", QDir(home_dir_.path()).filePath(QStringLiteral("data")).toUtf8());
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        useService(server_);
        store_ = std::make_unique<TempStore>();
        aliceToken_ = server_.signIn(QStringLiteral("alice@example.org"));
        bobToken_ = server_.signIn(QStringLiteral("bob@example.org"));
        QVERIFY(!aliceToken_.isEmpty() && !bobToken_.isEmpty());
        const Identity mine = identityOf(verbObject(QStringLiteral("CreateChat"), aliceToken_));
        NewChat chat = newChat(mine.chatUuid);
        // The row takes the user UUID the service gave Alice; bobReads() later compares it with
        // the sender of each frame.
        chat.userUuid = mine.userUuid;
        chat.name = QStringLiteral("Alice");
        await(insertNewChat(chat));
        verbObject(QStringLiteral("JoinChat"), bobToken_,
                   {{QStringLiteral("ChatUUID"), mine.chatUuid}, {QStringLiteral("UserToken"), {}}});
        alice_ = mine;
        key_ = chat.key;
        // Opened before Alice sends anything, since bobReads() depends on the frames reaching this
        // socket.
        QVERIFY(bobSocket_.open(nodeSocketUrl(server_, bobToken_, QStringLiteral("bob-device")),
                                server_.sslConfiguration()));
        window_.resize(800, 600);
        window_.show();
        home_.setContext(&window_);
        home_.setAccount(
            AccountRow{aliceToken_, QStringLiteral("alice@example.org"), QStringLiteral("alice-device")});
        home_.setDataDir(await(appDataDir()));
        // Reads back the row stored by insertNewChat() above, so the insert has to come first.
        home_.chats()->assign(await(loadChatList()));
        await(home_.sync()->connectNode());
        QVERIFY(home_.sync()->link());
        toolkit::registerService(FileDialogService, &dialog_, nullptr);
        toolkit::registerService(ClipboardImageService, &clipboard_, nullptr);
    }
    void cleanupTestCase() {
        // The registry was given plain pointers to members of this object, so they are withdrawn
        // before those members are destroyed.
        toolkit::registerService(FileDialogService, nullptr, nullptr);
        toolkit::registerService(ClipboardImageService, nullptr, nullptr);
    }

    void attachmentsArriveAsTheyWereSent() {
        ChatScreenParams params;
        params.token = aliceToken_;
        params.chat = *await(findChat(alice_.chatUuid));
        params.pipeline = home_.sync();
        params.chats = home_.chats();
        // The screen has both a parent and a unique_ptr. The pointer deletes it when the test
        // returns, which also detaches it from window_, so it isn't deleted twice.
        auto screen = std::make_unique<ChatScreen>(params, services(), &window_);
        QSignalSpy loaded(screen->state(), &ChatScreenState::firstLoadFinished);
        screen->resize(600, 500);
        screen->show();
        QVERIFY(loaded.wait(10000));
        ComposerState& composer = *screen->composer()->logic();
        ChatScreenState& state = *screen->state();

        struct Sent {
            ComposerState::AttachItem item;
            QString kind;
            QString name;
            QByteArray bytes;
        };
        // The buffer starts uninitialized, so the loop must write every byte. The pattern is
        // repeatable: i = 1 gives 7919 >> 3 = 989, whose low byte is 221.
        QByteArray noise(700000, Qt::Uninitialized);
        for (qsizetype i = 0; i < noise.size(); ++i)
            noise[i] = char((i * 7919) >> 3);
        const QList<Sent> sends{
            {ComposerState::AttachItem::Image, QStringLiteral("image"), QStringLiteral("photo.png"),
             pngOf(40, 30)},
            {ComposerState::AttachItem::Video, QStringLiteral("video"), QStringLiteral("clip.mp4"), noise},
            {ComposerState::AttachItem::File, QStringLiteral("file"), QStringLiteral("notes.txt"),
             QByteArray("plain notes\n")},
        };
        // Each message is read before the next is sent, so bobReads() can't discard one that is
        // still to be checked. The size compared is that of the plain bytes, 700000 for the video.
        for (const Sent& sent : sends) {
            dialog_.answer = {writeFile(QDir(home_dir_.path()).filePath(sent.name), sent.bytes)};
            await(composer.pickAndSend(sent.item));
            const std::optional<MessageRecord> received = bobReads(sent.kind);
            QVERIFY2(received, qPrintable(sent.kind));
            QCOMPARE(received->fileName, sent.name);
            QCOMPARE(received->size, sent.bytes.size());
            QCOMPARE(bobOpens(*received), sent.bytes);
        }

        // A pasted image: the temporary plain copy goes once the echo has confirmed the message.
        clipboard_.bytes = pngOf(9, 9);
        const QString temporary = composer.temporaryDir;
        await(composer.pasteImage());
        const std::optional<MessageRecord> pasted = bobReads(QStringLiteral("image"));
        QVERIFY(pasted);
        QCOMPARE(bobOpens(*pasted), clipboard_.bytes);
        // The removal follows the echo, so the file check waits until no message is pending. The
        // copy is looked up under the file name Bob received.
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        QVERIFY(!QFile::exists(QDir(temporary).filePath(*pasted->fileName)));

        // A sticker added from a file, sent twice: one upload, the same FileUUID both times.
        dialog_.answer = {
            writeFile(QDir(home_dir_.path()).filePath(QStringLiteral("Smile.PNG")), pngOf(16, 12))};
        await(composer.addStickers());
        QCOMPARE(state.stickers.size(), 1);
        await(composer.sendSticker(state.stickers.last()));
        const std::optional<MessageRecord> first = bobReads(QStringLiteral("image"));
        await(composer.sendSticker(state.stickers.last()));
        const std::optional<MessageRecord> second = bobReads(QStringLiteral("image"));
        QVERIFY(first && second);
        // Two separate frames were read, so equal UUIDs show that the second send reused the
        // uploaded file.
        QCOMPARE(second->fileUuid, first->fileUuid);
        QCOMPARE(bobOpens(*second), pngOf(16, 12));
        // An empty list means no dialog, such as an error message, is showing in the window after
        // all the sends.
        QCOMPARE(dialogTexts(window_), QStringList());
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
    }
};

// The macro creates the application object before the test object, which the QWidget member
// requires.
QTEST_MAIN(TestComposerService)
#include "tst_composer_service.moc"
