// The conversation state against in-memory stand-ins of the store, the upload host and the message
// pipeline. Every stand-in suspends before it answers, as the real ones do.
#include "conversation/chat_screen.h"
#include "conversation/chat_screen_state.h"
#include "conversation/messages/message_list_model.h"
#include "core/failure.h"
#include "core/quit_barrier.h"
#include "core/uuid.h"
#include "engine/test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <qcorotimer.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Shared by chatRow() and FakePipeline::deliver(), so delivered records belong to the open
// conversation.
const QString ChatId = QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-1a2b3c4d5e6f");

// The default user differs from the one in chatRow(), so the record counts as someone else's.
// createdAt is the same in all of them, so the order the tests expect can come from the UUIDs
// alone. chatUuid stays unset until deliver() fills it.
MessageRecord message(const QString& uuid, const QString& text = QStringLiteral("hi"),
                      const QString& user = QStringLiteral("u-other")) {
    MessageRecord r;
    r.messageUuid = uuid;
    r.userUuid = user;
    r.kind = QStringLiteral("text");
    r.text = text;
    r.name = QStringLiteral("Bea");
    r.avatarUuid = QStringLiteral("av1");
    r.createdAt = 1700000000;
    return r;
}

// Pads the number to 12 decimal digits, so that string order equals number order: id(5) ends in
// 000000000005 and sorts before id(10).
QString id(int n) {
    return QStringLiteral("0190a000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Every stand-in passes here: it records the call and suspends, and the call named `holdAt` stays
// suspended until `released`, so that a test can act in the middle of it.
struct Gate {
    // In order of entry. A name is added before the call suspends, so a held call is already in
    // the list.
    QStringList calls;
    QString holdAt;
    // Not set back within a test; it tells that the held call has been reached, not that it is
    // still waiting.
    bool held = false;
    // Once true it stays true, so later calls named by holdAt pass without stopping.
    bool released = false;

    // The name is taken by value because it is compared after a suspension, when a caller's string
    // could be gone. holdAt is read at that point too, so it may be set any time before the call
    // resumes.
    QCoro::Task<void> pass(QString name) {
        calls.append(name);
        co_await QCoro::sleepFor(0ms);
        if (name == holdAt) {
            held = true;
            // Polls every millisecond; a coroutine parked here ends soon after `released` is set,
            // provided the event loop runs.
            while (!released)
                co_await QCoro::sleepFor(1ms);
        }
    }
};

// The pipeline as the conversation sees it: what is sent is recorded, the stream is played by the test.
class FakePipeline : public MessagePipeline {
public:
    explicit FakePipeline(Gate& gate) : gate_(gate) {}

    bool updatingNow = false;
    QList<MessageRecord> sent;
    QString sendFailure;
    QList<QList<MessageRecord>> serverPages; // answered in turn; empty once used up
    QStringList olderPagesBefore;
    QList<QStringList> droppedMarkers;

    bool updating() const override { return updatingNow; }
    // Emits even when the value stays the same. The reload case of destroyedInTheMiddleOfAnAwait
    // depends on this: it passes false while the value is already false.
    void setUpdating(bool updating) {
        updatingNow = updating;
        emit updatingChanged(updating);
    }

    QCoro::Task<void> send(ChatRow, MessageRecord record) override {
        // The record is added after the gate, so a send that is held, or refused by sendFailure,
        // does not show in `sent`.
        co_await gate_.pass(QStringLiteral("send"));
        if (!sendFailure.isEmpty())
            throw Failure(sendFailure, FailureKind::Validation);
        sent.append(record);
    }
    QCoro::Task<OlderPage> fetchOlderPage(QString, QString before, QStringList markers) override {
        olderPagesBefore.append(before);
        // The append above makes the size count this call, so the first call reads index 0. Past
        // the end, value() gives an empty page, which stands for a server with nothing older. The
        // page is chosen before the suspension, so overlapping calls cannot swap theirs.
        const QList<MessageRecord> rows = serverPages.value(olderPagesBefore.size() - 1);
        co_await gate_.pass(QStringLiteral("fetchOlderPage"));
        // The stored page fills the hole below the newest marker.
        if (!rows.isEmpty() && !markers.isEmpty())
            markers.removeFirst();
        // With rows and the markers {id(1151), id(1100)}, the answer carries {id(1100)}; an empty
        // page returns the markers untouched.
        co_return OlderPage{rows, markers};
    }
    QCoro::Task<void> dropGapMarkers(QString, QStringList markers) override {
        co_await gate_.pass(QStringLiteral("dropGapMarkers"));
        droppedMarkers.append(markers);
    }

    // Overwrites chatUuid, so a record for another conversation has to be emitted through
    // `received` directly.
    void deliver(MessageRecord record) {
        record.chatUuid = ChatId;
        emit received(record);
    }
    // The echo of a sent record, as the pipeline emits it once it is stored.
    void echo(MessageRecord record) {
        // A stored record has no sending state. Clearing it lets the tests check that the shown
        // message is no longer pending.
        record.sending.reset();
        emit echoed(record);
    }

private:
    // Belongs to World, which must therefore outlive the pipeline.
    Gate& gate_;
};

// The store and the upload host as maps and counters.
struct World {
    QTemporaryDir dir;
    Gate gate;
    // The map sorts by UUID, oldest first, which lets loadLocalPage walk it backwards for the
    // newest rows.
    std::map<QString, MessageRecord> table; // by MessageUUID
    QStringList markers;
    QList<UploadRequest> uploads;
    QString draft;
    // Tells a finished save from a draft text that merely happens to match.
    bool draftSaved = false;
    bool failLocalPage = false;
    bool failVideoUpload = false;
    // Keyed by local file name and chat UUID joined together, as services() builds the key for
    // both the lookup and the insert.
    QMap<QString, QString> stickerUploads;

    QCoro::Task<QString> appDataDir() {
        co_await gate.pass(QStringLiteral("appDataDir"));
        co_return dir.path();
    }
    QCoro::Task<std::optional<QString>> loadDraft() {
        co_await gate.pass(QStringLiteral("loadDraft"));
        co_return draft;
    }
    QCoro::Task<void> saveDraft(QString text) {
        co_await gate.pass(QStringLiteral("saveDraft"));
        // Written after the gate, so a save that is still suspended has changed nothing yet.
        draft = text;
        draftSaved = true;
    }
    QCoro::Task<SqlRows> loadStickers() {
        co_await gate.pass(QStringLiteral("loadStickers"));
        co_return SqlRows{};
    }
    QCoro::Task<std::optional<QString>> findUploadedSticker(QString key) {
        co_await gate.pass(QStringLiteral("findUploadedSticker"));
        if (stickerUploads.contains(key))
            co_return stickerUploads.value(key);
        co_return std::nullopt;
    }
    QCoro::Task<void> insertStickerOnChat(QString key, QString file) {
        co_await gate.pass(QStringLiteral("insertStickerOnChat"));
        stickerUploads.insert(key, file);
    }
    // Returns up to 100 rows, newest first, strictly older than `before`. With ids 1001 to 1250
    // and `before` = id(1149), the page runs from id(1148) down to id(1049). The table and
    // failLocalPage are read after the gate, so a test can still change them while the call is
    // held.
    QCoro::Task<QList<MessageRecord>> loadLocalPage(std::optional<QString> before) {
        co_await gate.pass(QStringLiteral("loadLocalPage"));
        if (failLocalPage)
            throw Failure(QStringLiteral("database is locked"), FailureKind::Other);
        QList<MessageRecord> rows;
        // Rows that are too new are skipped without counting towards the 100.
        for (auto it = table.rbegin(); it != table.rend() && rows.size() < 100; ++it)
            if (!before || it->first < *before)
                rows.append(it->second);
        co_return rows;
    }
    QCoro::Task<QStringList> loadGapMarkers() {
        co_await gate.pass(QStringLiteral("loadGapMarkers"));
        co_return markers;
    }
    QCoro::Task<QString> upload(UploadRequest request) {
        // Recorded before the suspension and before a possible refusal, so failed attempts count
        // in `uploads` as well.
        uploads.append(request);
        co_await gate.pass(QStringLiteral("upload"));
        if (failVideoUpload && request.kind == QLatin1String("video"))
            throw Failure(QStringLiteral("upload refused"), FailureKind::HttpStatus);
        // Reports progress as the block packer does.
        qint64 sealed = 0;
        // Reports whole blocks only. A file of 2 * 524288 + 10 bytes gives 49 and 99: after two
        // blocks 10 bytes remain, too few for a third turn, so 100 is not reported. The sleep
        // between reports lets the event loop run, and with it the end of the state in the middle
        // of an upload.
        while (request.progress.onPercent &&
               sealed + MessageSender::PlainBlockSize <= request.source.length) {
            sealed += MessageSender::PlainBlockSize;
            request.progress.onPercent(int(double(sealed) * 100 / double(request.source.length)));
            co_await QCoro::sleepFor(1ms);
        }
        if (request.progress.markUploadDone)
            request.progress.markUploadDone();
        // A new UUID for each upload, so two records with an equal fileUuid must have shared one.
        co_return newUuidV4();
    }
    QCoro::Task<VideoInfo> probeVideo() {
        co_await gate.pass(QStringLiteral("probeVideo"));
        co_return VideoInfo{640, 360, 12};
    }
    QCoro::Task<QString> writeVideoThumbnail() {
        co_await gate.pass(QStringLiteral("writeVideoThumbnail"));
        const QString path = dir.filePath(QStringLiteral("thumb"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("jpeg");
        co_return path;
    }

    // Plain lambdas that hand over to the members: the closures hold nothing a suspended call needs.
    ChatServices services() {
        // The closures keep a bare pointer to this World, so it has to outlive the state that uses
        // them and the calls they started.
        ChatServices s;
        s.appDataDir = [this] { return appDataDir(); };
        s.loadDraft = [this](QString) { return loadDraft(); };
        s.saveDraft = [this](QString, QString text) { return saveDraft(text); };
        s.loadStickers = [this] { return loadStickers(); };
        // Bypasses the gate, so this call cannot be held and does not appear in `calls`. Being a
        // coroutine is harmless here since the lambda captures nothing.
        s.loadBlockedUsers = [](QString) -> QCoro::Task<QStringList> { co_return {}; };
        s.findUploadedSticker = [this](QString local, QString chat) {
            return findUploadedSticker(local + chat);
        };
        s.insertStickerOnChat = [this](QString local, QString chat, QString file) {
            return insertStickerOnChat(local + chat, file);
        };
        // The chat argument is dropped: the table stands for a single conversation.
        s.loadLocalPage = [this](QString, std::optional<QString> before) { return loadLocalPage(before); };
        s.loadGapMarkers = [this](QString) { return loadGapMarkers(); };
        s.uploadSealedFile = [this](UploadRequest request) { return upload(std::move(request)); };
        s.probeVideo = [this](QString) { return probeVideo(); };
        s.writeVideoThumbnail = [this](QString, int, int) { return writeVideoThumbnail(); };
        return s;
    }
};

// The user here is the sender that outgoing records must carry, as
// textSendPendingThenConfirmedByEcho checks.
ChatRow chatRow() {
    ChatRow c;
    c.chatUuid = ChatId;
    c.userUuid = QStringLiteral("u-me");
    c.key = QStringLiteral("key");
    c.name = QStringLiteral("Ann");
    c.avatarUuid = QStringLiteral("av-me");
    return c;
}

// The file is closed on return, so its full size is on disk when the path is used. The path comes
// back even if the file could not be written.
QString fileOf(const QTemporaryDir& dir, const QString& name, qint64 size) {
    QFile f(dir.filePath(name));
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray(size, 'v'));
    return f.fileName();
}

QStringList uuidsOf(const QList<MessageRecord>& records) {
    QStringList uuids;
    for (const MessageRecord& r : records)
        uuids << r.messageUuid;
    return uuids;
}

} // namespace

// Drives ChatScreenState, and in two tests the whole ChatScreen, from both sides: the tests call
// the state's methods and play the pipeline's stream, while World answers the services. The
// members point backwards, the state to the pipeline and the world, the pipeline to the world's
// gate, so they are declared in that order and destroyed in reverse. Many checks rely on the gate:
// it makes each gated step asynchronous, and lets a test stop at a chosen one.
class TestChatScreenState : public QObject {
    Q_OBJECT

    std::unique_ptr<World> world;
    std::unique_ptr<FakePipeline> pipeline;
    std::unique_ptr<ChatScreenState> state;

    // Hands over a raw pointer to the pipeline, so init() must have created it, and it must stay
    // alive as long as the state.
    ChatScreenParams params(bool markdown = false) {
        ChatScreenParams p;
        p.token = QStringLiteral("tok");
        p.chat = chatRow();
        p.pipeline = pipeline.get();
        p.markdownEnabled = markdown;
        return p;
    }
    // Returns after the first load has ended. Anything meant to affect that load, such as rows,
    // markers or failures, has to be in place before; a holdAt set before would block it for good.
    void open(bool markdown = false) {
        state = std::make_unique<ChatScreenState>(params(markdown), world->services());
        test::await(state->loadChatScreen());
    }
    MessageHistory& history() { return state->history(); }
    QList<std::shared_ptr<PendingMessage>>& pending() { return state->sender().pendingMessages; }
    // Lets the handlers of the stream, which suspend, run to their end.
    static void settle() { QTest::qWait(50); }

private slots:
    // The state goes first, then the pipeline, and the old world is replaced last, because each
    // holds pointers or references to the next. Qt Test calls this for every data row, so no row
    // sees another's calls or records.
    void init() {
        state.reset();
        pipeline.reset();
        world = std::make_unique<World>();
        pipeline = std::make_unique<FakePipeline>(world->gate);
    }
    void cleanup() {
        // Releases whatever a test left waiting, before the state goes.
        world->gate.released = true;
        // Coroutines may still be suspended in the world's methods. The wait after this lets them
        // wake and finish while the world still exists, before the next init() replaces it.
        state.reset();
        settle();
    }

    void incomingMessagesKeepOrderAndSkipDuplicates() {
        world->table.emplace(id(10), message(id(10)));
        world->table.emplace(id(20), message(id(20)));
        open();
        QCOMPARE(uuidsOf(history().messages), (QStringList{id(10), id(20)}));
        // Out of order on purpose: 15 belongs between the two shown rows, 5 before them and 30
        // after.
        pipeline->deliver(message(id(15)));
        pipeline->deliver(message(id(5)));
        pipeline->deliver(message(id(30)));
        MessageRecord renamed = message(id(20));
        renamed.name = QStringLiteral("Bea B.");
        // Its UUID is already shown, so no row is added, but the newer name must still reach
        // memberNames.
        pipeline->deliver(renamed);
        QCOMPARE(uuidsOf(history().messages), (QStringList{id(5), id(10), id(15), id(20), id(30)}));
        QCOMPARE(history().memberNames.value("u-other"), QStringLiteral("Bea B."));
        MessageRecord other = message(id(40));
        other.chatUuid = QStringLiteral("another");
        // Emitted directly because deliver() would put ChatId into the record; the list has to
        // stay at five.
        emit pipeline->received(other);
        QCOMPARE(history().messages.size(), 5);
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
        open(markdown);
        state->composerText = QStringLiteral("  hello  ");
        // A QCoro task runs at once up to its first suspension, so the checks that follow see the
        // state before anything has been handed to the pipeline.
        auto task = state->sendComposerText();
        // Pending and the composer emptied before anything is awaited.
        QCOMPARE(pending().size(), 1);
        QCOMPARE(pending().first()->record.sending, 0);
        QCOMPARE(state->composerText, QString());
        QVERIFY(pipeline->sent.isEmpty());
        test::await(std::move(task));
        QCOMPARE(pipeline->sent.size(), 1);
        const MessageRecord sent = pipeline->sent.first();
        QCOMPARE(sent.kind, kind);
        QCOMPARE(sent.text, QStringLiteral("hello"));
        QCOMPARE(sent.chatUuid, ChatId);
        QCOMPARE(sent.userUuid, QStringLiteral("u-me"));
        // A text has no file, so the optional must be empty rather than hold an empty string.
        QVERIFY(!sent.localFile);
        // The echo moves the record from the pending list to the shown messages.
        pipeline->echo(sent);
        QVERIFY(pending().isEmpty());
        QCOMPARE(history().messages.size(), 1);
        QVERIFY(!history().messages.first().sending);
        // A repeated echo finds nothing pending and a UUID that is already shown, so it must
        // change nothing.
        pipeline->echo(sent);
        QCOMPARE(history().messages.size(), 1);
    }

    void blankComposerAndUpdatingSendNothing() {
        pipeline->updatingNow = true;
        open();
        QVERIFY(state->updating);
        state->composerText = QStringLiteral("word");
        test::await(state->sendComposerText());
        QVERIFY(pending().isEmpty());
        pipeline->setUpdating(false);
        // The end of updating makes the state read its page again; that should be over before the
        // next send.
        settle();
        state->composerText = QStringLiteral("   ");
        test::await(state->sendComposerText());
        QVERIFY(pending().isEmpty());
        // Blank text is left in the composer, whereas text that is sent is taken out of it.
        QCOMPARE(state->composerText, QStringLiteral("   "));
        // An announcement sends even while updating.
        pipeline->setUpdating(true);
        pipeline->announce(QStringLiteral("I joined the Video Chat"));
        // Nobody awaits the send that an announcement starts, so the test has to poll for it.
        QTRY_COMPARE(pipeline->sent.size(), 1);
        QCOMPARE(pipeline->sent.first().text, QStringLiteral("I joined the Video Chat"));
    }

    void noEchoFailsThenResendConfirms() {
        open();
        // Shortened before the send so that the wait for an echo runs out within the test.
        state->sender().echoTimeout = 50ms;
        state->composerText = QStringLiteral("lost");
        test::await(state->sendComposerText());
        auto record = pending().first();
        // Copied, because the resend gives the same pending record a new UUID in place.
        const QString first = record->record.messageUuid;
        QTRY_COMPARE(record->record.sending, -1);
        test::await(state->resendMessage(record));
        QCOMPARE(pending().size(), 1);
        // The new UUID sorts after the old one, so the resent message takes its place among the
        // newest.
        QVERIFY(record->record.messageUuid > first);
        QCOMPARE(pipeline->sent.size(), 2);
        pipeline->echo(pipeline->sent.first()); // the earlier identity matches nothing now
        QCOMPARE(pending().size(), 1);
        pipeline->echo(pipeline->sent.last());
        QVERIFY(pending().isEmpty());
        QCOMPARE(uuidsOf(history().messages), QStringList{pipeline->sent.last().messageUuid});
    }

    // The echo went down with the old connection; the pipeline confirms the send from the newest
    // page of the reconnect, just before the conversation reads its page again.
    void messageStoredByTheReconnectIsConfirmed_data() {
        QTest::addColumn<bool>("failedFirst");
        QTest::newRow("already failed") << true;
        QTest::newRow("still waiting") << false;
    }
    void messageStoredByTheReconnectIsConfirmed() {
        QFETCH(bool, failedFirst);
        open();
        // 50ms lets the wait run out before the reconnect; a minute keeps the record waiting
        // through the whole test.
        state->sender().echoTimeout = failedFirst ? 50ms : 60000ms;
        state->composerText = QStringLiteral("delivered");
        test::await(state->sendComposerText());
        auto record = pending().first();
        if (failedFirst)
            QTRY_COMPARE(record->record.sending, -1);
        pipeline->setUpdating(true);
        const MessageRecord sent = pipeline->sent.first();
        MessageRecord stored = sent;
        stored.sending.reset();
        // The row has to be in the table before updating ends, since that is when the page is read
        // again. The message then arrives twice, by echo and by page, and must be shown once.
        world->table.emplace(sent.messageUuid, stored);
        pipeline->echo(sent);
        pipeline->setUpdating(false);
        // The first read came from open(), the second from the reconnect. Without the count, the
        // echo alone would satisfy the wait before the reload had begun. A call is counted on
        // entry, so the reload still needs the settle() that follows to finish.
        QTRY_VERIFY(world->gate.calls.count("loadLocalPage") == 2 && history().messages.size() == 1);
        settle();
        QVERIFY(pending().isEmpty());
        QCOMPARE(uuidsOf(history().messages), QStringList{sent.messageUuid});
        QVERIFY(!history().messages.first().sending);
        // Still one: confirming the message must not send it again.
        QCOMPARE(pipeline->sent.size(), 1);
    }

    void refusedFrameFailsAtOnce() {
        open();
        pipeline->sendFailure = QStringLiteral("The message is too big");
        // The await below returns normally; the failure arrives through this signal, so the spy
        // has to exist before the send.
        QSignalSpy errors(state.get(), &ChatScreenState::errorRaised);
        state->composerText = QStringLiteral("big");
        test::await(state->sendComposerText());
        QCOMPARE(pending().first()->record.sending, -1);
        QCOMPARE(errors.value(0).value(0).toString(), QStringLiteral("The message is too big"));
    }

    void fileUploadProgress_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("expected");
        // The first 0 is the new pending record. 524288 of 1572864 bytes is 33.3, cut to 33, then
        // come 66 and 100. The last 0 is the state after the upload, while the record is handed
        // over.
        QTest::newRow("three blocks") << qint64(3 * 524288) << QList<int>{0, 33, 66, 100, 0};
        QTest::newRow("not a multiple") << qint64(2 * 524288 + 10) << QList<int>{0, 49, 99, 0};
    }
    void fileUploadProgress() {
        QFETCH(qint64, size);
        QFETCH(QList<int>, expected);
        open();
        const QString path = fileOf(world->dir, "report.pdf", size);
        QList<int> seen;
        connect(state.get(), &ChatScreenState::changed, this, [&] {
            // The last part of the condition asks whether the optional has a value, not whether it
            // is nonzero, so the 0 values are recorded too.
            if (!pending().isEmpty() && pending().first()->record.sending) {
                const int v = *pending().first()->record.sending;
                // Several signals can carry the same percentage; only changes are kept, which is
                // why the expected lists have no neighbours that are equal.
                if (seen.isEmpty() || seen.last() != v)
                    seen.append(v);
            }
        });
        test::await(state->sendMessage("file", std::nullopt, PickedFile{path, size, "report.pdf"}));
        QCOMPARE(seen, expected);
        QCOMPARE(world->uploads.size(), 1);
        QCOMPARE(world->uploads.first().kind, QStringLiteral("file"));
        QCOMPARE(world->uploads.first().token, QStringLiteral("tok"));
        const MessageRecord sent = pipeline->sent.first();
        QCOMPARE(sent.fileName, QStringLiteral("report.pdf"));
        QCOMPARE(sent.size, size);
        // The picked file is referred to where it lies, by its path behind "full:".
        QCOMPARE(sent.localFile, "full:" + path);
    }

    // The own name of a picked image or video goes to every member; the folders it came from never.
    void pickedImageSendsItsOwnNameAndSize_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("nested folders") << "home/user/Pictures/holiday"
                                        << "cat.png";
        // Where a backslash is an ordinary character in file names, the whole text names one file.
        // The part after the last backslash is what may be sent.
        QTest::newRow("backslashes in the name") << ""
                                                 << "C:\\Users\\ann\\Pictures\\cat.png";
    }
    void pickedImageSendsItsOwnNameAndSize() {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        open();
        QVERIFY(QDir(world->dir.path()).mkpath(folder.isEmpty() ? "." : folder));
        const QString path = QDir(world->dir.filePath(folder)).filePath(name);
        // Width and height differ, so swapping them would be noticed.
        QVERIFY(QImage(7, 5, QImage::Format_RGB32).save(path, "PNG"));
        const qint64 length = QFileInfo(path).size();
        test::await(state->sendMessage("image", std::nullopt, PickedFile{path, length, name}));
        QCOMPARE(pipeline->sent.size(), 1);
        const MessageRecord sent = pipeline->sent.first();
        QCOMPARE(sent.fileName, QStringLiteral("cat.png"));
        QCOMPARE(sent.width, qint64(7));
        QCOMPARE(sent.height, qint64(5));
        QCOMPARE(sent.size, length);
        QCOMPARE(world->uploads.first().kind, QStringLiteral("image"));
    }

    void attachmentNameRules_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("no dot") << "README" << false;
        QTest::newRow("hyphen after dot") << "a.tar-gz" << false;
        QTest::newRow("ends in dot") << "a." << false;
        // Only the part after the last dot counts, and it may contain an underscore; a hyphen or
        // nothing at all is refused above.
        QTest::newRow("word extension") << "a.b.mp_3" << true;
    }
    void attachmentNameRules() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        open();
        const QString path = fileOf(world->dir, name, 10);
        bool failed = false;
        try {
            test::await(state->sendMessage("file", std::nullopt, PickedFile{path, 10, name}));
        } catch (const Failure& e) {
            failed = true;
            QCOMPARE(e.text(), QStringLiteral("The file name is missing a valid extension"));
        }
        QCOMPARE(failed, !valid);
        // A bad name is refused before a pending record is made, so nothing is left to resend. A
        // failed upload, as in the video test, does leave its record.
        QCOMPARE(pending().size(), valid ? 1 : 0);
    }

    void videoResendRepeatsOnlyTheFailedUpload() {
        open();
        world->failVideoUpload = true;
        const QString path = fileOf(world->dir, "clip.mp4", 2000);
        // The upload's failure reaches the caller, and the record stays pending as failed, with
        // what was achieved so far.
        QVERIFY_THROWS_EXCEPTION(Failure, test::await(state->sendMessage(
                                              "video", std::nullopt, PickedFile{path, 2000, "clip.mp4"})));
        auto record = pending().first();
        QCOMPARE(record->record.sending, -1);
        QVERIFY(record->record.thumbnailUuid);
        QCOMPARE(record->record.width, 640);
        QCOMPARE(record->record.duration, 12);
        // The thumbnail went through and the video was refused; both are listed because upload()
        // records a request before it can fail.
        QCOMPARE(world->uploads.size(), 2);
        world->failVideoUpload = false;
        test::await(state->resendMessage(record));
        // One more than before: the thumbnail's UUID was kept in the record, so only the video is
        // uploaded again.
        QCOMPARE(world->uploads.size(), 3);
        QCOMPARE(world->uploads.last().kind, QStringLiteral("video"));
        // The first attempt broke off before the hand-over, so the resend's record is the first
        // one sent.
        const MessageRecord sent = pipeline->sent.first();
        QCOMPARE(sent.thumbnailUuid, record->record.thumbnailUuid);
        QCOMPARE(sent.localThumbnail, "full:" + world->dir.filePath("thumb"));
        QCOMPARE(sent.fileName, QStringLiteral("clip.mp4"));
    }

    void secondStickerSendUploadsNothing() {
        open();
        QImage(8, 8, QImage::Format_RGB32).save(world->dir.filePath("smile.png"));
        // The row that comes with the image marks it as a sticker, which makes the send look for
        // an earlier upload to this chat under LocalFile.
        SqlRow sticker{
            {"LocalFile", "smile.png"}, {"Size", 99}, {"Width", 8}, {"Height", 8}, {"FileName", "smile.png"}};
        const QString path = world->dir.filePath("smile.png");
        test::await(
            state->sendMessage("image", std::nullopt, PickedFile{path, 99, "smile.png"}, {}, sticker));
        QCOMPARE(world->uploads.size(), 1);
        test::await(
            state->sendMessage("image", std::nullopt, PickedFile{path, 99, "smile.png"}, {}, sticker));
        // The first send stored its upload under "smile.png" joined with the chat UUID; the second
        // finds it there and skips the upload.
        QCOMPARE(world->uploads.size(), 1);
        const auto second = pending().last()->record;
        // No echo was played, so both records are still pending and the last is the second send.
        // Its local file is named after the UUID of the stored upload.
        QCOMPARE(second.localFile, *second.fileUuid + ".png");
        QCOMPARE(pipeline->sent.last().fileUuid, pipeline->sent.first().fileUuid);
    }

    void deleteActionMarksItsTarget() {
        world->table.emplace(id(1), message(id(1), "secret"));
        // The marker sits on the message that is about to be deleted, so the test also shows that
        // the marker goes with it.
        world->markers = {id(1)};
        open();
        // An ordinary text record whose text names its target after "DELETE:".
        pipeline->deliver(message(id(2), "DELETE:" + id(1), "u-bot"));
        QVERIFY(history().gapMarkers.isEmpty());
        QVERIFY(history().deletedMessages.value(id(1)));
        QCOMPARE(history().messages.size(), 2); // the shown copy stays and draws as deleted
    }

    void olderPagesFromServerThenLocalThenNothing() {
        // Ids 1001 to 1250. The first load shows the newest hundred, 1151 to 1250, and the first
        // marker lies exactly on the oldest of them.
        for (int i = 1; i <= 250; ++i)
            world->table.emplace(id(1000 + i), message(id(1000 + i)));
        world->markers = {id(1151), id(1100)};
        pipeline->serverPages = {{message(id(1150)), message(id(1149))}, {}};
        open();
        history().olderPagePause = 1ms;
        QCOMPARE(history().messages.size(), 100);
        QCOMPARE(history().gapMarkers, (QStringList{id(1151), id(1100)}));
        // The state's scroll handler works from messageScroll, so the position is set by hand: an
        // offset of 900 against 1000 is near enough to the oldest end to ask for more, 700 is not.
        // Returns the UUID that is oldest afterwards.
        auto scrollUp = [&](double offset = 900) {
            history().messageScroll = {true, offset, 1000};
            test::await(history().onChatScroll());
            return history().messages.first().messageUuid;
        };
        QCOMPARE(scrollUp(700), id(1151)); // too far from the oldest end: nothing asked
        QVERIFY(pipeline->olderPagesBefore.isEmpty());
        // The marker sends this request to the server, whose two rows 1150 and 1149 come in front.
        QCOMPARE(scrollUp(), id(1149));
        QCOMPARE(pipeline->olderPagesBefore, QStringList{id(1151)});
        QCOMPARE(history().gapMarkers, QStringList{id(1100)});
        // The remaining marker leads to the server again. Its empty page drops the marker, and the
        // same scroll goes on to the table for 1148 down to 1049.
        QCOMPARE(scrollUp(), id(1049)); // empty server page: markers gone, 100 local rows
        QCOMPARE(pipeline->olderPagesBefore.size(), 2);
        QCOMPARE(pipeline->droppedMarkers, QList<QStringList>{QStringList{id(1100)}});
        QVERIFY(history().gapMarkers.isEmpty());
        QCOMPARE(scrollUp(), id(1001));
        // The page just read held 48 rows, 1048 to 1001. A short page does not count as the end;
        // the next one, which is empty, does.
        QVERIFY(!history().reachedEnd);
        scrollUp();
        QVERIFY(history().reachedEnd);
        // 100 from the first load, 2 from the server, then 100 and 48 from the table.
        QCOMPARE(history().messages.size(), 250);
        scrollUp();
        // Once the markers are gone, scrolling does not ask the server again.
        QCOMPARE(pipeline->olderPagesBefore.size(), 2);
        QVERIFY(!history().loadingOlder);
        QStringList sorted = uuidsOf(history().messages);
        sorted.sort();
        QCOMPARE(uuidsOf(history().messages), sorted);
    }

    void messagesDuringFirstLoadAreQueued() {
        world->table.emplace(id(10), message(id(10)));
        world->gate.holdAt = QStringLiteral("loadLocalPage");
        state = std::make_unique<ChatScreenState>(params(), world->services());
        auto load = state->loadChatScreen();
        QTRY_VERIFY(world->gate.held);
        // Also in the page being read, so queue and page overlap in this message, while id(11)
        // exists in the queue alone.
        pipeline->deliver(message(id(10)));
        pipeline->deliver(message(id(11)));
        // Nothing is shown while the page is outstanding; the two deliveries wait and are merged
        // when it arrives.
        QVERIFY(history().messages.isEmpty());
        world->gate.released = true;
        test::await(std::move(load));
        QCOMPARE(uuidsOf(history().messages), (QStringList{id(10), id(11)}));
    }

    // A first load that fails must not leave the conversation queueing for a load that never ends.
    void failedFirstLoadStillShowsWhatArrives() {
        world->failLocalPage = true;
        world->gate.holdAt = QStringLiteral("loadLocalPage");
        state = std::make_unique<ChatScreenState>(params(), world->services());
        QSignalSpy errors(state.get(), &ChatScreenState::errorRaised);
        auto load = state->loadChatScreen();
        QTRY_VERIFY(world->gate.held);
        // Arrives while the load is held. It must appear even though the page it waits for is
        // never read.
        pipeline->deliver(message(id(5)));
        world->gate.released = true;
        // Ends normally: the failed load is reported by errorRaised and does not throw here.
        test::await(std::move(load));
        QCOMPARE(errors.value(0).value(0).toString(), QStringLiteral("database is locked"));
        QCOMPARE(uuidsOf(history().messages), QStringList{id(5)});
        pipeline->deliver(message(id(6)));
        QCOMPARE(uuidsOf(history().messages), (QStringList{id(5), id(6)}));
    }

    // The reconnect's page is read while the stream goes on: a message that arrives meanwhile stays.
    void reloadKeepsWhatArrivesMeanwhile_data() {
        QTest::addColumn<bool>("readFails");
        QTest::newRow("read") << false;
        QTest::newRow("read fails") << true;
    }
    void reloadKeepsWhatArrivesMeanwhile() {
        QFETCH(bool, readFails);
        world->table.emplace(id(10), message(id(10)));
        open();
        // Added after open(), so only the reload can bring it in. Its presence tells whether the
        // second page was used.
        world->table.emplace(id(20), message(id(20)));
        pipeline->setUpdating(true);
        // Set after open() has read its own page, so the call that gets held is the reload's.
        world->gate.holdAt = QStringLiteral("loadLocalPage");
        world->failLocalPage = readFails;
        pipeline->setUpdating(false);
        QTRY_VERIFY(world->gate.held);
        // Not in the table, so a reload that replaced the list with its page would lose it.
        pipeline->deliver(message(id(30)));
        world->gate.released = true;
        const QStringList expected =
            readFails ? QStringList{id(10), id(30)} : QStringList{id(10), id(20), id(30)};
        QTRY_COMPARE(uuidsOf(history().messages), expected);
        // The flag has to clear after a failed read as well, since the composer sends nothing
        // while it is set.
        QVERIFY(!state->updating);
    }

    void closingStoresTheTrimmedDraft() {
        world->draft = QStringLiteral("earlier");
        open();
        QCOMPARE(state->composerText, QStringLiteral("earlier"));
        state->composerText = QStringLiteral("  half a thought \n");
        QSignalSpy done(state.get(), &ChatScreenState::tornDown);
        state->disposeChatScreen();
        // wait() sees signals emitted while it runs. The save suspends in the gate, so tornDown
        // cannot come before this line.
        QVERIFY(done.wait());
        QVERIFY(world->draftSaved);
        QCOMPARE(world->draft, QStringLiteral("half a thought"));
    }

    // As the program quits its event loop is gone: the barrier serves the teardown's save.
    void quitSavesTheDraftOfAClosedScreen() {
        auto* screen = new ChatScreen(params(), world->services());
        screen->show();
        // Watches the state without owning it, to show later that it has gone after outliving the
        // screen's deletion.
        QPointer<ChatScreenState> screenState = screen->state();
        QSignalSpy loaded(screenState.data(), &ChatScreenState::firstLoadFinished);
        QVERIFY(loaded.wait());
        QTest::keyClicks(screen->findChild<QPlainTextEdit*>(QStringLiteral("composerField")),
                         QStringLiteral(" typed before quitting "));
        delete screen;
        // Deleting the screen has begun the teardown, but the save is suspended in the gate, and
        // no event loop has run since.
        QVERIFY(!world->draftSaved);
        // Gives the suspended save up to two seconds to finish without an application event loop.
        QuitBarrier::instance().drain(2000ms);
        QVERIFY(world->draftSaved);
        QCOMPARE(world->draft, QStringLiteral("typed before quitting"));
        QVERIFY(!screenState);
        QVERIFY(!QuitBarrier::instance().isHeld());
    }

    // One member's clock can claim any time; the row is still drawn, without one.
    void rowWithATimeOutOfRangeIsDrawn() {
        MessageRecord odd = message(id(1), QStringLiteral("from the far future"));
        // About 4.6e18 seconds: turned into milliseconds it no longer fits into a qint64.
        odd.createdAt = std::numeric_limits<qint64>::max() / 2;
        world->table.emplace(id(1), odd);
        world->table.emplace(id(2), message(id(2), QStringLiteral("ordinary")));
        ChatScreen screen(params(), world->services());
        screen.resize(400, 500);
        screen.show();
        QSignalSpy loaded(screen.state(), &ChatScreenState::firstLoadFinished);
        QVERIFY(loaded.wait());
        MessageListModel* rows = screen.messageModel();
        QTRY_COMPARE(rows->rowCount(), 2);
        for (int row = 0; row < 2; ++row) {
            // Looks at the UUID instead of the row number, so the test does not depend on the
            // order in which the model lists its rows.
            const bool far = rows->record(row).messageUuid == id(1);
            const QString text = rows->accessibleText(row);
            QVERIFY(
                text.endsWith(far ? QStringLiteral(": from the far future") : QStringLiteral(": ordinary")));
            // No time: the name is followed straight by the content.
            QCOMPARE(text.contains(QStringLiteral(", : ")), far);
        }
        // Grabbing the widget paints it, so the drawing code has to cope with the odd time too,
        // not just the accessible text.
        QVERIFY(!screen.grab().isNull());
        // A message arriving later is drawn too.
        pipeline->deliver(message(id(3), QStringLiteral("still here")));
        QTRY_COMPARE(rows->rowCount(), 3);
        QVERIFY(!screen.grab().isNull());
    }

    // The state goes while one of its awaits is suspended; what comes back later touches nothing.
    void destroyedInTheMiddleOfAnAwait_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("holdAt");
        QTest::newRow("opening: data folder") << "open"
                                              << "appDataDir";
        QTest::newRow("opening: draft") << "open"
                                        << "loadDraft";
        QTest::newRow("opening: first page") << "open"
                                             << "loadLocalPage";
        QTest::newRow("opening: gap markers") << "open"
                                              << "loadGapMarkers";
        QTest::newRow("sending: upload") << "send"
                                         << "upload";
        QTest::newRow("sending: video probe") << "video"
                                              << "probeVideo";
        QTest::newRow("sending: hand-over") << "text"
                                            << "send";
        QTest::newRow("older page: server") << "server page"
                                            << "fetchOlderPage";
        QTest::newRow("older page: local") << "local page"
                                           << "loadLocalPage";
        QTest::newRow("reload") << "reload"
                                << "loadLocalPage";
    }
    void destroyedInTheMiddleOfAnAwait() {
        QFETCH(QString, action);
        QFETCH(QString, holdAt);
        // The first load shows 51 to 150, which leaves 50 older rows for the "local page" case to
        // ask for.
        for (int i = 1; i <= 150; ++i)
            world->table.emplace(id(i), message(id(i)));
        if (action == u"server page") {
            // On the oldest shown row, so that scrolling asks the server; without a marker the
            // same scroll reads the table.
            world->markers = {id(51)};
            pipeline->serverPages = {{message(id(50))}};
        }
        // Three blocks, so a released upload still has progress to report, through callbacks made
        // by a state that is gone by then.
        const QString path = fileOf(world->dir, "clip.mp4", 3 * MessageSender::PlainBlockSize);
        if (action == u"open") {
            // The steps of opening are themselves the target here, so the hold is set before the
            // state exists. The other actions open first and set it afterwards, or open() would
            // stop at loadLocalPage.
            world->gate.holdAt = holdAt;
            state = std::make_unique<ChatScreenState>(params(), world->services());
            state->initChatScreen();
        } else {
            open();
            history().olderPagePause = 1ms;
            world->gate.holdAt = holdAt;
            if (action == u"send")
                state->sendMessage("file", std::nullopt,
                                   PickedFile{path, 3 * MessageSender::PlainBlockSize, "clip.mp4"});
            else if (action == u"video")
                state->sendMessage("video", std::nullopt,
                                   PickedFile{path, 3 * MessageSender::PlainBlockSize, "clip.mp4"});
            else if (action == u"text")
                state->sendMessage("text", QStringLiteral("bye"), std::nullopt);
            else if (action == u"reload")
                pipeline->setUpdating(false);
            else {
                // Near the oldest end, as in olderPagesFromServerThenLocalThenNothing, so that an
                // older page is requested.
                history().messageScroll = {true, 900, 1000};
                history().onChatScroll();
            }
        }
        QTRY_VERIFY(world->gate.held);
        // The held call is already counted, so whatever is added beyond this number was started
        // after the state had gone.
        const qsizetype calls = world->gate.calls.size();
        const qsizetype sent = pipeline->sent.size();
        state.reset();
        // Destroying the state directly, without disposeChatScreen(), must not start a draft save
        // that the barrier would wait for.
        QVERIFY(!QuitBarrier::instance().isHeld());
        world->gate.released = true;
        QTest::qWait(50);
        // Nothing followed the suspended call, and the stream reaches nobody.
        QCOMPARE(world->gate.calls.mid(calls), QStringList());
        // A hand-over in flight completes in the pipeline; nothing new is handed over.
        QCOMPARE(pipeline->sent.size(), sent + (holdAt == u"send" ? 1 : 0));
        // Plays every signal the state had listened to. A connection left behind would lead to new
        // gate calls, which the last check rules out.
        pipeline->deliver(message(id(200)));
        pipeline->setUpdating(true);
        pipeline->setUpdating(false);
        pipeline->announce(QStringLiteral("anyone?"));
        QTest::qWait(10);
        QCOMPARE(world->gate.calls.mid(calls), QStringList());
    }
};

QTEST_MAIN(TestChatScreenState)
#include "tst_chat_screen_state.moc"
