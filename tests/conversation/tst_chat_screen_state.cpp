// The conversation state against in-memory stand-ins of the store, the API and the upload host.
#include "conversation/chat_screen_state.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "engine/test_support.h"
#include "home/home_event.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <qcorotimer.h>

using namespace vesk;

namespace {

const QString ChatId = QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-1a2b3c4d5e6f");

class EventSource : public QObject {
    Q_OBJECT
signals:
    void homeEvent(const vesk::HomeEvent& event);
};

MessageRecord message(const QString& uuid, const QString& text = QStringLiteral("hi"),
                      const QString& user = QStringLiteral("u-other")) {
    MessageRecord r;
    r.messageUuid = uuid;
    r.userUuid = user;
    r.kind = QStringLiteral("text");
    r.text = text;
    r.name = QStringLiteral("Bea");
    r.avatarUuid = QStringLiteral("av1");
    return r;
}

QString id(int n) {
    return QStringLiteral("0190a000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The store and hosts as maps and counters.
struct World {
    QTemporaryDir dir;
    std::map<QString, MessageRecord> table; // by MessageUUID
    QStringList markers;
    QList<QList<MessageRecord>> serverPages; // answered in turn; empty once used up
    QStringList serverCalls;
    QList<UploadRequest> uploads;
    QList<MessageRecord> sent;
    QString draft;
    bool draftSaved = false;
    int failUploadOfKind = 0; // 1: fail the "video" upload
    QString sendFailure;
    QMap<QString, QString> stickerUploads;
    QString uploadReply; // what the upload host answers; a new UUID when empty

    ChatServices services() {
        ChatServices s;
        s.appDataDir = [this]() -> QCoro::Task<QString> { co_return dir.path(); };
        s.loadDraft = [this](QString) -> QCoro::Task<std::optional<QString>> { co_return draft; };
        s.saveDraft = [this](QString, QString text) -> QCoro::Task<void> {
            draft = text;
            draftSaved = true;
            co_return;
        };
        s.loadStickers = []() -> QCoro::Task<SqlRows> { co_return {}; };
        s.loadBlockedUsers = [](QString) -> QCoro::Task<QStringList> { co_return {}; };
        s.findUploadedSticker = [this](QString local, QString chat) -> QCoro::Task<std::optional<QString>> {
            if (stickerUploads.contains(local + chat))
                co_return stickerUploads.value(local + chat);
            co_return std::nullopt;
        };
        s.insertStickerOnChat = [this](QString local, QString chat, QString file) -> QCoro::Task<void> {
            stickerUploads.insert(local + chat, file);
            co_return;
        };
        s.loadLocalPage = [this](QString,
                                 std::optional<QString> before) -> QCoro::Task<QList<MessageRecord>> {
            QList<MessageRecord> rows;
            for (auto it = table.rbegin(); it != table.rend() && rows.size() < 100; ++it)
                if (!before || it->first < *before)
                    rows.append(it->second);
            co_return rows;
        };
        s.loadGapMarkers = [this](QString) -> QCoro::Task<QStringList> { co_return markers; };
        s.deleteMessage = [this](QString, QString uuid) -> QCoro::Task<void> {
            table.erase(uuid);
            markers.removeAll(uuid);
            co_return;
        };
        s.storePrevPage = [this](QString, QString body, QStringList list) -> QCoro::Task<PrevPageResult> {
            const QList<MessageRecord> rows = serverPages.value(body.toInt());
            for (const auto& r : rows)
                table.emplace(r.messageUuid, r);
            if (!rows.isEmpty() && !list.isEmpty())
                list.removeFirst();
            co_return PrevPageResult{rows, list};
        };
        s.deleteGapMarkers = [this](QString, QStringList) -> QCoro::Task<void> {
            markers.clear();
            co_return;
        };
        s.storeMessage = [this](MessageRecord r) -> QCoro::Task<bool> {
            co_return table.emplace(r.messageUuid, r).second;
        };
        s.apiGet = [this](QString verb, QueryItems query) -> QCoro::Task<QString> {
            serverCalls.append(verb + QLatin1Char(' ') + query.value(2).second);
            co_return QString::number(serverCalls.size() - 1);
        };
        s.uploadSealedFile = [this](UploadRequest request) -> QCoro::Task<QString> {
            uploads.append(request);
            if (failUploadOfKind == 1 && request.kind == QLatin1String("video"))
                throw Failure(QStringLiteral("upload refused"), FailureKind::HttpStatus);
            // Report progress as the block packer does.
            qint64 sealed = 0;
            while (request.progress.onPercent &&
                   sealed + ChatScreenState::PlainBlockSize <= request.source.length) {
                sealed += ChatScreenState::PlainBlockSize;
                request.progress.onPercent(int(double(sealed) * 100 / double(request.source.length)));
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            }
            if (request.progress.markUploadDone)
                request.progress.markUploadDone();
            co_return uploadReply.isEmpty() ? newUuidV4() : uploadReply;
        };
        s.probeVideo = [](QString) -> QCoro::Task<VideoInfo> { co_return VideoInfo{640, 360, 12}; };
        s.writeVideoThumbnail = [this](QString, int, int) {
            const QString path = dir.filePath(QStringLiteral("thumb"));
            QFile f(path);
            (void)f.open(QIODevice::WriteOnly);
            f.write("jpeg");
            return path;
        };
        return s;
    }
};

ChatRow chatRow() {
    ChatRow c;
    c.chatUuid = ChatId;
    c.userUuid = QStringLiteral("u-me");
    c.key = QStringLiteral("key");
    c.name = QStringLiteral("Ann");
    c.avatarUuid = QStringLiteral("av-me");
    return c;
}

HomeEvent messageEvent(MessageRecord r) {
    r.chatUuid = ChatId;
    HomeEvent e;
    e.type = HomeEvent::Type::Message;
    e.message = std::make_shared<MessageRecord>(r);
    return e;
}

HomeEvent echoOf(const QString& uuid) {
    HomeEvent e;
    e.type = HomeEvent::Type::Echo;
    e.echo = std::make_shared<MessageFrame>(MessageFrame{uuid, ChatId, QStringLiteral("u-me"), QString()});
    return e;
}

QString fileOf(const QTemporaryDir& dir, const QString& name, qint64 size) {
    QFile f(dir.filePath(name));
    (void)f.open(QIODevice::WriteOnly);
    f.write(QByteArray(size, 'v'));
    return f.fileName();
}

} // namespace

class TestChatScreenState : public QObject {
    Q_OBJECT

    World world;
    EventSource source;
    std::unique_ptr<ChatScreenState> state;
    QList<MessageRecord> sent;
    QList<MessageRecord> confirmed;

    void open(bool updating = false, bool markdown = false) {
        ChatScreenParams p;
        p.updating = updating;
        p.token = QStringLiteral("tok");
        p.chat = chatRow();
        p.homeEvents = &source;
        p.markdownEnabled = markdown;
        p.send = [this](MessageRecord r) -> QCoro::Task<void> {
            if (!world.sendFailure.isEmpty())
                throw Failure(world.sendFailure, FailureKind::Validation);
            sent.append(r);
            co_return;
        };
        p.onChatMessage = [this](const MessageRecord& r) { confirmed.append(r); };
        state = std::make_unique<ChatScreenState>(p, world.services());
        test::await(state->loadChatScreen());
    }
    void emitEvent(const HomeEvent& e) {
        emit source.homeEvent(e);
        QTest::qWait(5);
    }

private slots:
    void init() {
        world.table.clear();
        world.markers.clear();
        world.serverPages.clear();
        world.serverCalls.clear();
        world.uploads.clear();
        world.draft.clear();
        world.draftSaved = false;
        world.failUploadOfKind = 0;
        world.sendFailure.clear();
        world.stickerUploads.clear();
        world.uploadReply.clear();
        sent.clear();
        confirmed.clear();
        state.reset();
    }

    void incomingMessagesKeepOrderAndSkipDuplicates() {
        world.table.emplace(id(10), message(id(10)));
        world.table.emplace(id(20), message(id(20)));
        open();
        QCOMPARE(state->messages.size(), 2);
        QCOMPARE(state->messages.first().messageUuid, id(10));
        emitEvent(messageEvent(message(id(15))));
        emitEvent(messageEvent(message(id(5))));
        emitEvent(messageEvent(message(id(30))));
        MessageRecord renamed = message(id(20));
        renamed.name = QStringLiteral("Bea B.");
        emitEvent(messageEvent(renamed));
        QStringList order;
        for (const auto& m : state->messages)
            order << m.messageUuid;
        QCOMPARE(order, (QStringList{id(5), id(10), id(15), id(20), id(30)}));
        QCOMPARE(state->memberNames.value("u-other"), QStringLiteral("Bea B."));
        MessageRecord other = message(id(40));
        other.chatUuid = QStringLiteral("another");
        HomeEvent foreign;
        foreign.type = HomeEvent::Type::Message;
        foreign.message = std::make_shared<MessageRecord>(other);
        emitEvent(foreign);
        QCOMPARE(state->messages.size(), 5);
    }

    void textSendPendingThenConfirmedByEcho_data() {
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("kind");
        QTest::newRow("text") << false << "text";
        QTest::newRow("markdown") << true << "markdown";
    }
    void textSendPendingThenConfirmedByEcho() {
        QFETCH(bool, markdown);
        QFETCH(QString, kind);
        open(false, markdown);
        state->composerText = QStringLiteral("  hello  ");
        auto task = state->sendComposerText();
        // Pending and the composer emptied before anything is awaited.
        QCOMPARE(state->pendingMessages.size(), 1);
        QCOMPARE(state->pendingMessages.first()->record.sending, 0);
        QCOMPARE(state->composerText, QString());
        test::await(std::move(task));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().kind, kind);
        QCOMPARE(sent.first().text, QStringLiteral("hello"));
        QVERIFY(!sent.first().localFile && !sent.first().sending);
        emitEvent(echoOf(sent.first().messageUuid));
        QVERIFY(state->pendingMessages.isEmpty());
        QCOMPARE(state->messages.size(), 1);
        QVERIFY(!state->messages.first().sending);
        QCOMPARE(world.table.size(), size_t(1));
        QCOMPARE(confirmed.size(), 1);
        emitEvent(echoOf(sent.first().messageUuid));
        QCOMPARE(state->messages.size(), 1);
    }

    void blankComposerAndUpdatingSendNothing() {
        open(true);
        state->composerText = QStringLiteral("word");
        test::await(state->sendComposerText());
        QVERIFY(state->pendingMessages.isEmpty());
        HomeEvent up;
        up.type = HomeEvent::Type::Updating;
        up.updating = false;
        emitEvent(up);
        state->composerText = QStringLiteral("   ");
        test::await(state->sendComposerText());
        QVERIFY(state->pendingMessages.isEmpty());
        QCOMPARE(state->composerText, QStringLiteral("   "));
        // A "_text" event sends even while updating.
        HomeEvent down = up;
        down.updating = true;
        emitEvent(down);
        HomeEvent text;
        text.type = HomeEvent::Type::Text;
        text.text = QStringLiteral("I joined the Video Chat");
        emitEvent(text);
        QCOMPARE(sent.size(), 1);
    }

    void noEchoFailsThenResendConfirms() {
        open();
        state->echoTimeout = std::chrono::milliseconds(50);
        state->composerText = QStringLiteral("lost");
        test::await(state->sendComposerText());
        auto pending = state->pendingMessages.first();
        const QString first = pending->record.messageUuid;
        QTRY_COMPARE(pending->record.sending, -1);
        test::await(state->resendMessage(pending));
        QCOMPARE(state->pendingMessages.size(), 1);
        QVERIFY(pending->record.messageUuid > first);
        QCOMPARE(sent.size(), 2);
        emitEvent(echoOf(first)); // the earlier identity matches nothing now
        QCOMPARE(state->pendingMessages.size(), 1);
        emitEvent(echoOf(pending->record.messageUuid));
        QVERIFY(state->pendingMessages.isEmpty());
        QCOMPARE(state->messages.first().messageUuid, sent.last().messageUuid);
    }

    // The echo went down with the old connection; the reconnect's newest page brought the message.
    void messageStoredByTheReconnectIsConfirmed_data() {
        QTest::addColumn<bool>("failedFirst");
        QTest::newRow("already failed") << true;
        QTest::newRow("still waiting") << false;
    }
    void messageStoredByTheReconnectIsConfirmed() {
        QFETCH(bool, failedFirst);
        open();
        state->echoTimeout = std::chrono::milliseconds(failedFirst ? 50 : 60000);
        state->composerText = QStringLiteral("delivered");
        test::await(state->sendComposerText());
        auto pending = state->pendingMessages.first();
        if (failedFirst)
            QTRY_COMPARE(pending->record.sending, -1);
        HomeEvent down;
        down.type = HomeEvent::Type::Updating;
        down.updating = true;
        emitEvent(down);
        world.table.emplace(sent.first().messageUuid, sent.first());
        HomeEvent up = down;
        up.updating = false;
        emitEvent(up);
        QTRY_VERIFY(state->pendingMessages.isEmpty());
        QCOMPARE(state->messages.size(), 1);
        QCOMPARE(state->messages.first().messageUuid, sent.first().messageUuid);
        QVERIFY(!state->messages.first().sending);
        QCOMPARE(confirmed.size(), 1);
        QCOMPARE(world.table.size(), size_t(1));
        QCOMPARE(sent.size(), 1);
    }

    void refusedFrameFailsAtOnce() {
        open();
        world.sendFailure = QStringLiteral("The message is too big");
        QSignalSpy errors(state.get(), &ChatScreenState::errorRaised);
        state->composerText = QStringLiteral("big");
        test::await(state->sendComposerText());
        QCOMPARE(state->pendingMessages.first()->record.sending, -1);
        QCOMPARE(errors.value(0).value(0).toString(), QStringLiteral("The message is too big"));
    }

    void fileUploadProgress_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("three blocks") << qint64(3 * 524288) << QList<int>{0, 33, 66, 100, 0};
        QTest::newRow("not a multiple") << qint64(2 * 524288 + 10) << QList<int>{0, 49, 99, 0};
    }
    void fileUploadProgress() {
        QFETCH(qint64, size);
        QFETCH(QList<int>, expected);
        open();
        const QString path = fileOf(world.dir, "report.pdf", size);
        QList<int> seen;
        connect(state.get(), &ChatScreenState::changed, this, [&] {
            if (!state->pendingMessages.isEmpty() && state->pendingMessages.first()->record.sending) {
                const int v = *state->pendingMessages.first()->record.sending;
                if (seen.isEmpty() || seen.last() != v)
                    seen.append(v);
            }
        });
        test::await(state->sendMessage("file", std::nullopt, PickedFile{path, size, "report.pdf"}));
        QCOMPARE(seen, expected);
        QCOMPARE(world.uploads.first().kind, QStringLiteral("file"));
        QCOMPARE(sent.first().fileName, QStringLiteral("report.pdf"));
        // The echo copies the file under its FileUUID and extension.
        emitEvent(echoOf(sent.first().messageUuid));
        const MessageRecord stored = world.table.at(sent.first().messageUuid);
        QCOMPARE(stored.localFile, *sent.first().fileUuid + ".pdf");
        QVERIFY(QFile::exists(world.dir.filePath(*stored.localFile)));
    }

    void attachmentNameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no dot") << "README" << false;
        QTest::newRow("hyphen after dot") << "a.tar-gz" << false;
        QTest::newRow("ends in dot") << "a." << false;
        QTest::newRow("word extension") << "a.b.mp_3" << true;
    }
    void attachmentNameRules() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        open();
        const QString path = fileOf(world.dir, name, 10);
        bool failed = false;
        try {
            test::await(state->sendMessage("file", std::nullopt, PickedFile{path, 10, name}));
        } catch (const Failure& e) {
            failed = true;
            QCOMPARE(e.text(), QStringLiteral("The file name is missing a valid extension"));
        }
        QCOMPARE(failed, !valid);
        QCOMPARE(state->pendingMessages.size(), valid ? 1 : 0);
    }

    // The upload host's reply names the local copy; a path in it must not lead out of the folder.
    void echoCopyStaysInsideTheDataDirectory() {
        open();
        world.uploadReply = QStringLiteral("../../outside");
        const QString path = fileOf(world.dir, "notes.txt", 10);
        test::await(state->sendMessage("file", std::nullopt, PickedFile{path, 10, "notes.txt"}));
        emitEvent(echoOf(sent.first().messageUuid));
        QVERIFY(state->pendingMessages.isEmpty());
        QCOMPARE(world.table.at(sent.first().messageUuid).localFile, QStringLiteral("outside.txt"));
        QVERIFY(QFile::exists(world.dir.filePath("outside.txt")));
        QVERIFY(!QFileInfo::exists(world.dir.filePath("../../outside.txt")));
    }

    void videoResendRepeatsOnlyTheFailedUpload() {
        open();
        world.failUploadOfKind = 1;
        const QString path = fileOf(world.dir, "clip.mp4", 2000);
        QVERIFY_THROWS_EXCEPTION(Failure, test::await(state->sendMessage(
                                              "video", std::nullopt, PickedFile{path, 2000, "clip.mp4"})));
        auto pending = state->pendingMessages.first();
        QCOMPARE(pending->record.sending, -1);
        QVERIFY(pending->record.thumbnailUuid);
        QCOMPARE(pending->record.width, 640);
        QCOMPARE(pending->record.duration, 12);
        QCOMPARE(world.uploads.size(), 2);
        world.failUploadOfKind = 0;
        test::await(state->resendMessage(pending));
        QCOMPARE(world.uploads.size(), 3);
        QCOMPARE(world.uploads.last().kind, QStringLiteral("video"));
        emitEvent(echoOf(pending->record.messageUuid));
        const MessageRecord stored = world.table.at(sent.last().messageUuid);
        QCOMPARE(stored.localThumbnail, *stored.thumbnailUuid);
        QVERIFY(QFile::exists(world.dir.filePath(*stored.localThumbnail)));
    }

    void secondStickerSendUploadsNothing() {
        open();
        QImage(8, 8, QImage::Format_RGB32).save(world.dir.filePath("smile.png"));
        SqlRow sticker{
            {"LocalFile", "smile.png"}, {"Size", 99}, {"Width", 8}, {"Height", 8}, {"FileName", "smile.png"}};
        const QString path = world.dir.filePath("smile.png");
        test::await(
            state->sendMessage("image", std::nullopt, PickedFile{path, 99, "smile.png"}, {}, sticker));
        QCOMPARE(world.uploads.size(), 1);
        test::await(
            state->sendMessage("image", std::nullopt, PickedFile{path, 99, "smile.png"}, {}, sticker));
        QCOMPARE(world.uploads.size(), 1);
        const auto second = state->pendingMessages.last()->record;
        QCOMPARE(second.localFile, *second.fileUuid + ".png");
        QCOMPARE(sent.last().fileUuid, sent.first().fileUuid);
    }

    void deleteActionRemovesItsTarget() {
        world.table.emplace(id(1), message(id(1), "secret"));
        world.markers = {id(1)};
        open();
        emitEvent(messageEvent(message(id(2), "DELETE:" + id(1), "u-bot")));
        QVERIFY(!world.table.count(id(1)));
        QVERIFY(state->gapMarkers.isEmpty());
        QVERIFY(state->deletedMessages.value(id(1)));
        QCOMPARE(state->messages.size(), 2); // the shown copy stays and draws as deleted
    }

    void olderPagesFromServerThenLocalThenNothing() {
        for (int i = 1; i <= 250; ++i)
            world.table.emplace(id(1000 + i), message(id(1000 + i)));
        world.markers = {id(1151)};
        world.serverPages = {{message(id(1150)), message(id(1149))}, {}};
        open();
        state->olderPagePause = std::chrono::milliseconds(1);
        QCOMPARE(state->messages.size(), 100);
        QCOMPARE(state->gapMarkers, QStringList{id(1151)});
        auto scrollUp = [&](double offset = 900) {
            state->messageScroll = {true, offset, 1000};
            test::await(state->onChatScroll());
            return state->messages.first().messageUuid;
        };
        QCOMPARE(scrollUp(700), id(1151)); // too far from the oldest end: nothing asked
        QVERIFY(world.serverCalls.isEmpty());
        // The stored page removed its marker, so the next page comes from the local table; give the
        // server one more marker to see the empty reply end paging from it.
        world.serverPages[0] = {message(id(1150)), message(id(1149))};
        world.markers = {id(1151), id(1100)};
        state->gapMarkers = world.markers;
        QCOMPARE(scrollUp(), id(1149));
        QCOMPARE(world.serverCalls, QStringList{"PrevPageMessages " + id(1151)});
        QCOMPARE(state->gapMarkers, QStringList{id(1100)});
        QCOMPARE(scrollUp(), id(1049)); // empty server page: markers gone, 100 local rows
        QCOMPARE(world.serverCalls.size(), 2);
        QVERIFY(world.markers.isEmpty() && state->gapMarkers.isEmpty());
        QCOMPARE(scrollUp(), id(1001));
        QVERIFY(!state->reachedEnd);
        scrollUp();
        QVERIFY(state->reachedEnd);
        QCOMPARE(state->messages.size(), 250);
        scrollUp();
        QCOMPARE(world.serverCalls.size(), 2);
        QVERIFY(!state->loadingOlder);
    }

    void messagesDuringFirstLoadAreQueued() {
        world.table.emplace(id(10), message(id(10)));
        ChatScreenParams p;
        p.chat = chatRow();
        p.homeEvents = &source;
        p.send = [](MessageRecord) -> QCoro::Task<void> { co_return; };
        state = std::make_unique<ChatScreenState>(p, world.services());
        auto load = state->loadChatScreen();
        emit source.homeEvent(messageEvent(message(id(10))));
        emit source.homeEvent(messageEvent(message(id(11))));
        test::await(std::move(load));
        QCOMPARE(state->messages.size(), 2);
        QCOMPARE(state->messages.last().messageUuid, id(11));
    }

    void closingStoresTheTrimmedDraft() {
        world.draft = QStringLiteral("earlier");
        open();
        QCOMPARE(state->composerText, QStringLiteral("earlier"));
        state->composerText = QStringLiteral("  half a thought \n");
        QSignalSpy done(state.get(), &ChatScreenState::tornDown);
        state->disposeChatScreen();
        QVERIFY(done.wait());
        QVERIFY(world.draftSaved);
        QCOMPARE(world.draft, QStringLiteral("half a thought"));
    }
};

QTEST_MAIN(TestChatScreenState)
#include "tst_chat_screen_state.moc"
