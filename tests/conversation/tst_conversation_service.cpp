// The conversation screen against the local chat service: "alice" is this device (the home state,
// its store, the screen's widget); "bob" is a second account on a raw node socket that seals and
// reads frames with the chat's Key.
#include "conversation/chat_screen.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_view.h"
#include "conversation/messages/sender_lookup.h"
#include "home/chat_list_model.h"
#include "messages/page_store.h"
#include "store/app_data_dir.h"
#include "store/queries.h"
#include "sync/message_sync.h"
#include "sync/service_fixtures.h"
#include "transfer/local_names.h"

#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <qcorotimer.h>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;

namespace {

// The home state's pipeline with a hold on what goes out: a send while `losing` is set is taken and
// never reaches the node link, as when the link drops the frame. Everything else is the pipeline's.
class LosingPipeline : public MessagePipeline {
public:
    // The signals are forwarded one to one, so a screen given this wrapper sees the same events as
    // one on the inner pipeline. Only the sending direction can be held back; an echo or a
    // received message still gets through while `losing` is set.
    explicit LosingPipeline(MessageSync& inner) : inner_(inner) {
        connect(&inner, &MessagePipeline::received, this, &MessagePipeline::received);
        connect(&inner, &MessagePipeline::echoed, this, &MessagePipeline::echoed);
        connect(&inner, &MessagePipeline::updatingChanged, this, &MessagePipeline::updatingChanged);
        connect(&inner, &MessagePipeline::announced, this, &MessagePipeline::announced);
    }
    bool losing = false;

    bool updating() const override { return inner_.updating(); }
    // While `losing` is set, the coroutine drops its arguments and finishes normally. The caller
    // sees a completed send, not an error, so only the missing echo can tell it that the message
    // was lost.
    QCoro::Task<void> send(ChatRow chat, MessageRecord record) override {
        if (!losing)
            co_await inner_.send(std::move(chat), std::move(record));
    }
    // Not a coroutine itself: it hands on the inner pipeline's task, and the arguments are moved
    // into that call, so nothing here has to outlive the return.
    QCoro::Task<OlderPage> fetchOlderPage(QString chatUuid, QString before, QStringList markers) override {
        return inner_.fetchOlderPage(std::move(chatUuid), std::move(before), std::move(markers));
    }
    QCoro::Task<void> dropGapMarkers(QString chatUuid, QStringList markers) override {
        return inner_.dropGapMarkers(std::move(chatUuid), std::move(markers));
    }

private:
    // Not owned, so the inner pipeline must outlive this object. In the test class `losing_` is
    // declared after `home_` and is therefore destroyed before it.
    MessageSync& inner_;
};

} // namespace

// Qt Test runs the private slots in the order they are declared, and they share one server, one
// store and one chat of alice and bob. The paging test has to stay first because it needs alice's
// device unconnected; the later ones call connectAlice() themselves where they need the link, so
// each can also be run alone.
class TestConversationService : public QObject {
    Q_OBJECT

    DevServerProcess server_;
    // Holds the data folder as well as the files the tests pick for upload. It is declared before
    // `store_`, so the directory is removed only after the store has been destroyed.
    QTemporaryDir home_dir_;
    std::unique_ptr<TempStore> store_;
    QString aliceToken_;
    QString bobToken_;
    Identity alice_;
    Identity bob_;
    // The Key of the chat made in initTestCase(). Bob needs it to seal frames for that chat; the
    // paging test makes a chat of its own and uses that chat's key instead.
    QString key_;
    // One connection serves bob for the whole run and for each chat he joins, so it can still hold
    // frames of earlier tests. The readers below therefore match on the message UUID and do not
    // trust the next frame to be theirs.
    vesk::testing::SocketClient bobSocket_;
    QWidget window_;
    HomeState home_;
    // The kinds of the uploads that finished, in order. A failed upload leaves no entry, which is
    // what lets the resend test tell a repeated upload from a first one.
    QStringList uploadKinds_;
    // Runs after each finished upload with its kind; a test may make the next one fail.
    std::function<void(const QString&)> afterUpload_;
    // What the upload host's reply becomes before the conversation sees it.
    std::function<QString(const QString&)> replyOf_;
    // Lives as long as the home state: screens that used it close after their test.
    std::unique_ptr<LosingPipeline> losing_;

    // Makes a chat of alice's, stored on this device, that bob joins.
    NewChat makeChat(Identity& bob) {
        // Alice's user UUID comes from the service's reply and belongs to this chat. It is copied
        // into the stored chat below, so that the device's row and the service agree on who she is
        // there.
        const Identity mine = identityOf(verbObject(QStringLiteral("CreateChat"), aliceToken_));
        NewChat chat = newChat(mine.chatUuid);
        chat.userUuid = mine.userUuid;
        chat.name = QStringLiteral("Alice");
        await(insertNewChat(chat));
        // Bob's identity goes out through the reference parameter, since he gets a member identity
        // for this chat. Records sent in his name must carry it, so a test with its own chat keeps
        // its own `bob`.
        bob = identityOf(
            verbObject(QStringLiteral("JoinChat"), bobToken_,
                       {{QStringLiteral("ChatUUID"), mine.chatUuid}, {QStringLiteral("UserToken"), {}}}));
        return chat;
    }

    // The chat must already be stored on this device, because the result of the lookup is
    // dereferenced without a check. Without a pipeline argument the screen talks to the home
    // state's real one.
    ChatScreenParams paramsFor(const QString& chatUuid, MessagePipeline* pipeline = nullptr) {
        ChatScreenParams params;
        params.token = aliceToken_;
        params.chat = *await(findChat(chatUuid));
        params.pipeline = pipeline ? pipeline : home_.sync();
        params.chats = home_.chats();
        return params;
    }

    // The function and the request are taken by value so that they live in the coroutine's frame
    // across the co_await; the lambda that calls this returns before the upload is done.
    QCoro::Task<QString> countedUpload(std::function<QCoro::Task<QString>(UploadRequest)> upload,
                                       UploadRequest request) {
        // Copied first, because the request is moved away on the next line.
        const QString kind = request.kind;
        // If the upload throws, the exception leaves from here: nothing is counted and neither
        // hook runs.
        const QString id = co_await upload(std::move(request));
        uploadKinds_.append(kind);
        // Runs before the awaiting sender gets its result, so whatever the hook changes on disk is
        // in place before the sender can begin its next upload.
        if (afterUpload_)
            afterUpload_(kind);
        co_return replyOf_ ? replyOf_(id) : id;
    }

    // Each call writes a new file named by a bare UUID. With no extension to go by, the image
    // format has to be named in save(). The zero sleep returns to the event loop once, so the
    // result arrives asynchronously. The pixels are never set, as only the file matters.
    QCoro::Task<QString> writeThumbnail() {
        const QString path = QDir(home_dir_.path()).filePath(newUuidV4());
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        QImage(32, 24, QImage::Format_RGB32).save(path, "JPG");
        co_return path;
    }

    ChatServices services() {
        ChatServices services = ChatServices::engineDefaults();
        // The init-capture copies the engine's function before the assignment replaces it. Reading
        // the member at call time instead would make the wrapper call itself.
        services.uploadSealedFile = [this, upload = services.uploadSealedFile](UploadRequest request) {
            return countedUpload(upload, std::move(request));
        };
        // The size and thumbnail readers have tests of their own; the uploads here are real.
        services.probeVideo = [](QString) -> QCoro::Task<VideoInfo> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            co_return VideoInfo{320, 240, 3};
        };
        // The lambda only starts the member coroutine, so `this` is kept in that coroutine's frame
        // and does not depend on the closure staying alive until the task is done.
        services.writeVideoThumbnail = [this](QString, int, int) { return writeThumbnail(); };
        return services;
    }

    // Returns null when the first load does not finish within ten seconds, so callers check the
    // pointer before using it. The window is the parent and the unique_ptr the owner: destroying
    // the screen takes it off the parent's child list, so it is not deleted twice.
    std::unique_ptr<ChatScreen> openScreen(const QString& chatUuid, MessagePipeline* pipeline = nullptr) {
        auto screen = std::make_unique<ChatScreen>(paramsFor(chatUuid, pipeline), services(), &window_);
        // The members' avatars here name no files of the service; the rows show initials.
        screen->senderLookup()->setServices({});
        // The spy is connected before the event loop runs again. wait() succeeds only on a signal
        // emitted while it is waiting, so this relies on the load finishing from the event loop
        // and not inside show().
        QSignalSpy loaded(screen->state(), &ChatScreenState::firstLoadFinished);
        screen->resize(400, 500);
        screen->show();
        if (!loaded.wait(10000))
            return nullptr;
        QTest::qWait(10); // the list redraws after a zero delay
        return screen;
    }

    // Does nothing when the link is already up, so any test may call it in any order. A failed
    // QVERIFY here leaves only this helper; the calling test goes on, though it is already marked
    // as failed.
    void connectAlice() {
        if (home_.sync()->link())
            return;
        // The list is read again before connecting, because a chat made since initTestCase() would
        // otherwise be absent from it.
        home_.chats()->assign(await(loadChatList()));
        await(home_.sync()->connectNode());
        QVERIFY(home_.sync()->link());
    }

    // Each chat has its own message table. A table name cannot be bound as an SQL parameter, so it
    // is joined into the statement while the message UUID is bound.
    qint64 storedCount(const QString& chatUuid, const QString& messageUuid) {
        return store_->count(QStringLiteral("select count(*) from ") + messageTableName(chatUuid) +
                                 QStringLiteral(" where MessageUUID=?"),
                             sqlArgs(messageUuid));
    }

    // Searches only the single page that loadLocalPage() returns when given no starting point, so
    // it suits messages a test has just sent. For a plain existence check storedCount() looks at
    // the whole table.
    std::optional<MessageRecord> storedRecord(const QString& chatUuid, const QString& messageUuid) {
        for (const MessageRecord& record : await(loadLocalPage(chatUuid, std::nullopt)))
            if (record.messageUuid == messageUuid)
                return record;
        return std::nullopt;
    }

    // Bob's next frame of the message, opened with the chat's Key.
    std::optional<MessageRecord> bobReads(const QString& messageUuid) {
        // Frames that do not match are consumed and dropped, so messages must be read in the order
        // they arrive. The loop ends with an empty result once the socket yields no further frame.
        while (const std::optional<QString> text = bobSocket_.next()) {
            const Json frame = Json::parse(text->toStdString());
            // The default value makes frames without a message UUID compare unequal, so they are
            // skipped.
            if (frame.value("MessageUUID", std::string()) == messageUuid.toStdString())
                return await(decodeMessage(frame));
        }
        return std::nullopt;
    }

    // Bob seals and sends; returns once the service echoed the frame to him.
    void bobSends(const QString& key, const MessageRecord& record) {
        // Waiting for the echo means the service has taken the message by the time this returns,
        // so consecutive calls reach it in order. Other frames that arrive meanwhile are discarded
        // and can no longer be found by bobReads().
        bobSocket_.send(sealedFrame(key, record));
        while (const std::optional<QJsonObject> frame = bobSocket_.nextObject())
            if (frame->value(QStringLiteral("MessageUUID")).toString() == record.messageUuid)
                return;
        // Marks the test as failed but returns only from this helper.
        QFAIL("the service did not echo bob's frame");
    }

    // The list row showing a message, pending or confirmed; -1 while there is none.
    static int rowOf(ChatScreen& screen, const QString& messageUuid) {
        // The model is synced first, so the search does not depend on the list's delayed redraw
        // having happened. A row number holds only until the rows change, which is why the tests
        // ask again before each use.
        MessageListModel* rows = screen.messageModel();
        rows->sync();
        for (int row = 0; row < rows->rowCount(); ++row)
            if (rows->record(row).messageUuid == messageUuid)
                return row;
        return -1;
    }

    // What the row's bubble says, as assistive technology reads it after the name and time.
    static QString contentOf(ChatScreen& screen, const QString& messageUuid) {
        // A missing row gives a null string, which matches none of the expected texts, so a
        // QTRY_COMPARE on it keeps polling until the row appears.
        const int row = rowOf(screen, messageUuid);
        if (row < 0)
            return {};
        const QString text = screen.messageModel()->accessibleText(row);
        // Takes what follows the first ": " after the first ", ". In a text shaped like "Bob,
        // 10:15: hi alice" the comma is at 3, the colon inside the time has no space after it and
        // is passed over, the match is at 10, and the content starts at 12.
        return text.mid(text.indexOf(QStringLiteral(": "), text.indexOf(QStringLiteral(", "))) + 2);
    }

    // Writes `size` bytes and returns the full path, or an empty string if the file cannot be
    // opened. The QFile closes itself on return, so the content is on disk before a test uses the
    // path.
    QString fileOf(const QString& name, qint64 size) {
        QFile file(QDir(home_dir_.path()).filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(QByteArray(size, 'f'));
        return file.fileName();
    }

private slots:
    void initTestCase() {
        // Set before the store and appDataDir() are used, so that the run keeps its data under the
        // temporary directory and not in the user's own data folder.
        qputenv("XDG_DATA_HOME", QDir(home_dir_.path()).filePath(QStringLiteral("data")).toUtf8());
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        useService(server_);
        store_ = std::make_unique<TempStore>();
        aliceToken_ = server_.signIn(QStringLiteral("alice@example.org"));
        bobToken_ = server_.signIn(QStringLiteral("bob@example.org"));
        QVERIFY(!aliceToken_.isEmpty() && !bobToken_.isEmpty());
        const NewChat chat = makeChat(bob_);
        alice_ = {chat.chatUuid, chat.userUuid};
        key_ = chat.key;
        // Bob connects here, but alice does not: her link is left to connectAlice(), because the
        // paging test needs messages to reach the service without reaching her device.
        QVERIFY(bobSocket_.open(nodeSocketUrl(server_, bobToken_, QStringLiteral("bob-device")),
                                server_.sslConfiguration()));
        window_.resize(800, 600);
        window_.show();
        home_.setContext(&window_);
        home_.setAccount(
            AccountRow{aliceToken_, QStringLiteral("alice@example.org"), QStringLiteral("alice-device")});
        home_.setDataDir(await(appDataDir()));
        home_.setReconnectDelay(std::chrono::milliseconds(200));
        home_.chats()->assign(await(loadChatList()));
        losing_ = std::make_unique<LosingPipeline>(*home_.sync());
    }

    // Qt Test calls this before every test function. The hooks capture locals of the test that set
    // them by reference, so one left in place would refer to variables that are gone.
    void init() {
        uploadKinds_.clear();
        afterUpload_ = nullptr;
        replyOf_ = nullptr;
    }

    // Runs before this device connects, so that the newest page it fetches leaves a hole.
    void olderPagesFromTheServerThenTheLocalTable() {
        Identity bob;
        const NewChat chat = makeChat(bob);
        const qint64 now = nowSeconds();
        // The numbers given to textRecord() rise from group to group: 1000 and up for the local
        // ones, base - 100000 and up for the older ones, base and up for the new ones. The message
        // UUIDs sort in the same order, which the check at the end relies on.
        const quint64 base = quint64(QDateTime::currentMSecsSinceEpoch());
        // On this device only: 120 messages older than anything on the service.
        QString newestLocalOnly;
        for (int i = 0; i < 120; ++i) {
            MessageRecord local = textRecord(chat.chatUuid, bob.userUuid, 1000 + i, now - 20000);
            // Written straight into the chat's table, so the service never learns of these
            // messages.
            await(vesk::insertServerMessage(store_->db(), messageTableName(chat.chatUuid), local));
            newestLocalOnly = local.messageUuid;
        }
        // On both: 60 older messages; then 150 new ones of which this device gets the newest page.
        QList<MessageRecord> older;
        for (int i = 0; i < 60; ++i) {
            older.append(textRecord(chat.chatUuid, bob.userUuid, base - 100000 + i, now - 10000));
            bobSends(chat.key, older.last());
        }
        // Alice is not connected and gets no frames, so the older messages have to be put into her
        // table by hand.
        for (const MessageRecord& record : older)
            await(vesk::insertServerMessage(store_->db(), messageTableName(chat.chatUuid), record));
        for (int i = 0; i < 150; ++i)
            bobSends(chat.key, textRecord(chat.chatUuid, bob.userUuid, base + i, now));
        // This chat was made after the list was last loaded, so the list must be reloaded for the
        // fetch to cover it.
        home_.chats()->assign(await(loadChatList()));
        await(home_.sync()->fetchLastPages());
        // The reference older than the gap window is the newest local-only message; the hole between
        // the older messages and the newest page is marked on the newest of the older ones.
        QCOMPARE(await(loadGapMarkers(chat.chatUuid)),
                 (QStringList{older.last().messageUuid, newestLocalOnly}));

        // The state alone: the test plays the list's scroll position.
        ChatScreenState screenState(paramsFor(chat.chatUuid), services());
        await(screenState.loadChatScreen());
        MessageHistory& state = screenState.history();
        state.olderPagePause = std::chrono::milliseconds(1);
        // The first load shows 100 local messages: the 50 of the newest page and the last 50 of
        // the 60 older ones, so the first shown is older.at(10). The other 100 new messages are
        // still in the hole between them.
        QCOMPARE(state.messages.size(), 100);
        QCOMPARE(state.messages.first().messageUuid, older.at(10).messageUuid);
        // Awaiting the handler makes each call one complete step, and the returned total shows how
        // many messages that step added.
        auto scrollUp = [&] {
            state.messageScroll = {true, 900, 1000};
            await(state.onChatScroll());
            return state.messages.size();
        };
        QCOMPARE(scrollUp(), 150); // the hole below the newest page, from its top
        QCOMPARE(scrollUp(), 200);
        // The service's page now holds older messages 10 to 59, which are all shown already. The
        // total stays the same, and the step's only effect is that the marker is removed.
        QCOMPARE(scrollUp(), 200); // the page reaches the marked message: that hole is filled
        QCOMPARE(state.gapMarkers, QStringList{newestLocalOnly});
        // Only older messages 0 to 9 are left on the service, hence ten more.
        QCOMPARE(scrollUp(), 210); // the service's page before the oldest shown
        QCOMPARE(state.gapMarkers, QStringList{newestLocalOnly});
        // A local page brings 100 of the 120 local-only messages; the next step brings the last
        // 20, for 120 + 60 + 150 = 330 in all.
        QCOMPARE(scrollUp(), 310); // the service had nothing older: markers gone, a local page
        QVERIFY(state.gapMarkers.isEmpty());
        QVERIFY(await(loadGapMarkers(chat.chatUuid)).isEmpty());
        QCOMPARE(scrollUp(), 330);
        // A short page does not count as the end. Only the next step, which finds nothing, sets
        // the flag, and after that a further scroll changes nothing.
        QVERIFY(!state.reachedEnd);
        QCOMPARE(scrollUp(), 330);
        QVERIFY(state.reachedEnd);
        QCOMPARE(scrollUp(), 330);
        QVERIFY(!state.loadingOlder);
        QStringList order;
        for (const MessageRecord& record : std::as_const(state.messages))
            order.append(record.messageUuid);
        QStringList sorted = order;
        sorted.sort();
        // Pages were merged in at two places, in the hole and at the top, so this checks that each
        // landed where it belongs. Duplicates would pass a sort check; the exact totals above rule
        // them out.
        QCOMPARE(order, sorted);
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    void textMessagesBothWays() {
        connectAlice();
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        auto* composer = screen->findChild<QPlainTextEdit*>(QStringLiteral("composerField"));
        QTest::keyClicks(composer, QStringLiteral("  hello bob  "));
        QTest::mouseClick(screen->findChild<QAbstractButton*>(QStringLiteral("sendButton")), Qt::LeftButton);
        QCOMPARE(state.sender().pendingMessages.size(), 1);
        QCOMPARE(state.sender().pendingMessages.first()->record.sending, 0);
        QCOMPARE(composer->toPlainText(), QString());
        // Kept now, because the pending entry disappears when the echo arrives.
        const QString mine = state.sender().pendingMessages.first()->record.messageUuid;

        const std::optional<MessageRecord> received = bobReads(mine);
        QVERIFY(received);
        QCOMPARE(received->text, QStringLiteral("hello bob"));
        QCOMPARE(received->name, QStringLiteral("Alice"));
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        QCOMPARE(state.history().messages.last().messageUuid, mine);
        QCOMPARE(storedCount(alice_.chatUuid, mine), qint64(1));
        QTRY_VERIFY(rowOf(*screen, mine) >= 0);
        // A null rectangle means the row has no send mark, as expected once the message is
        // confirmed. The failed message in the next test has one that can be clicked.
        QVERIFY(screen->messageView()->placedGeometry(rowOf(*screen, mine)).sendState.isNull());

        // The Enter key sends too.
        QTest::keyClicks(composer, QStringLiteral("and again"));
        QTest::keyClick(composer, Qt::Key_Return);
        QTRY_COMPARE(state.history().messages.last().text, QStringLiteral("and again"));
        // Checked without waiting: by the time the message is in the history, its pending entry
        // must already be gone, or the list would show it twice.
        QVERIFY(state.sender().pendingMessages.isEmpty());

        MessageRecord reply = memberText(bob_, QStringLiteral("hi alice"));
        bobSends(key_, reply);
        QTRY_COMPARE(state.history().messages.last().messageUuid, reply.messageUuid);
        QTRY_COMPARE(contentOf(*screen, reply.messageUuid), QStringLiteral("hi alice"));
        QCOMPARE(storedCount(alice_.chatUuid, reply.messageUuid), qint64(1));
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    void noEchoTurnsFailedAndResendConfirms() {
        connectAlice();
        LosingPipeline& pipeline = *losing_;
        auto screen = openScreen(alice_.chatUuid, &pipeline);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        // Set before the send, so that the wait for the missing echo ends after 300 ms.
        state.sender().echoTimeout = std::chrono::milliseconds(300);
        pipeline.losing = true;
        state.composerText = QStringLiteral("lost at first");
        await(state.sendComposerText());
        // The hold covers only the first send, so the resend below reaches the service.
        pipeline.losing = false;
        const auto pending = state.sender().pendingMessages.first();
        // A resend goes out under a new message UUID, so the first one is copied here for the
        // comparisons below.
        const QString first = pending->record.messageUuid;
        QTRY_COMPARE(pending->record.sending, -1);
        QTRY_VERIFY(rowOf(*screen, first) >= 0);
        MessageView* view = screen->messageView();
        // The mark can be clicked only on a row that is laid out in view, so the list is scrolled
        // to the newest message first.
        view->scrollToNewest();
        QTRY_VERIFY(!view->placedGeometry(rowOf(*screen, first)).sendState.isNull());
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                          view->placedGeometry(rowOf(*screen, first)).sendState.center());
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        const QString second = state.history().messages.last().messageUuid;
        // The new UUID sorts after the old one, which puts the resent message at its new place in
        // the history. Only this one is stored; the first attempt leaves no row.
        QVERIFY(second > first);
        QCOMPARE(state.history().messages.last().text, QStringLiteral("lost at first"));
        QCOMPARE(storedCount(alice_.chatUuid, second), qint64(1));
        QCOMPARE(storedCount(alice_.chatUuid, first), qint64(0));
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    void fileUploadShowsItsProgress() {
        connectAlice();
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        // Three full blocks give progress steps that can be predicted: 100/3 and 200/3 are cut to
        // 33 and 66.
        const qint64 size = 3 * MessageSender::PlainBlockSize;
        const QString path = fileOf(QStringLiteral("report.pdf"), size);
        QList<int> seen;
        QString uuid;
        const auto& pendingMessages = state.sender().pendingMessages;
        connect(&state, &ChatScreenState::changed, this, [&] {
            if (pendingMessages.isEmpty() || !pendingMessages.first()->record.sending)
                return;
            uuid = pendingMessages.first()->record.messageUuid;
            const int value = *pendingMessages.first()->record.sending;
            // The signal also fires for other changes, so repeated values are folded into one.
            if (seen.isEmpty() || seen.last() != value)
                seen.append(value);
        });
        await(state.sendMessage(QStringLiteral("file"), std::nullopt,
                                PickedFile{path, size, QStringLiteral("report.pdf")}));
        // The closing 0 comes after the upload: the message is then back in the plain sending
        // state, waiting for its echo.
        QCOMPARE(seen, (QList<int>{0, 33, 66, 100, 0}));
        QCOMPARE(uploadKinds_, QStringList{QStringLiteral("file")});
        const std::optional<MessageRecord> received = bobReads(uuid);
        QVERIFY(received);
        QCOMPARE(received->size, size);
        QCOMPARE(received->fileName, QStringLiteral("report.pdf"));
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        // The confirmed copy lives in the data folder under the upload's UUID.
        const std::optional<MessageRecord> stored = storedRecord(alice_.chatUuid, uuid);
        QVERIFY(stored && stored->fileUuid);
        QCOMPARE(stored->localFile, *stored->fileUuid + QStringLiteral(".pdf"));
        QCOMPARE(QFileInfo(QDir(state.dataDir).filePath(*stored->localFile)).size(), size);
    }

    // The upload host's reply names the local copy; a path in it must not lead out of the folder.
    void echoCopyStaysInsideTheDataDirectory() {
        connectAlice();
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        QString id;
        // The hook keeps the real id and hands the conversation a path that climbs two folders.
        // The stored name must then be the last path component plus the extension, as for an
        // unaltered reply.
        replyOf_ = [&](const QString& reply) {
            id = reply;
            return QStringLiteral("../../") + reply;
        };
        const QString path = fileOf(QStringLiteral("notes.txt"), 10);
        await(state.sendMessage(QStringLiteral("file"), std::nullopt,
                                PickedFile{path, 10, QStringLiteral("notes.txt")}));
        // Read right after the send, while the entry is still pending; once the echo has been
        // handled the list is empty.
        const QString uuid = state.sender().pendingMessages.first()->record.messageUuid;
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        const std::optional<MessageRecord> stored = storedRecord(alice_.chatUuid, uuid);
        QVERIFY(stored);
        QCOMPARE(stored->localFile, id + QStringLiteral(".txt"));
        QVERIFY(QFile::exists(QDir(state.dataDir).filePath(id + QStringLiteral(".txt"))));
        QVERIFY(!QFileInfo::exists(
            QDir(state.dataDir).filePath(QStringLiteral("../../") + id + QStringLiteral(".txt"))));
    }

    void videoResendUploadsOnlyTheVideo() {
        connectAlice();
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        const QString path = fileOf(QStringLiteral("clip.mp4"), 4096);
        const QString away = path + QStringLiteral(".away");
        // The video cannot be read once its thumbnail is up.
        afterUpload_ = [&](const QString& kind) {
            if (kind == u"image")
                QFile::rename(path, away);
        };
        // The failure reaches the caller, yet the entry stays in the pending list as failed. It
        // keeps the thumbnail's UUID, and that is what lets the resend skip the first upload.
        QVERIFY_THROWS_EXCEPTION(
            Failure, await(state.sendMessage(QStringLiteral("video"), std::nullopt,
                                             PickedFile{path, 4096, QStringLiteral("clip.mp4")})));
        const auto pending = state.sender().pendingMessages.first();
        QCOMPARE(pending->record.sending, -1);
        QVERIFY(pending->record.thumbnailUuid);
        QVERIFY(!pending->record.fileUuid);
        QCOMPARE(uploadKinds_, QStringList{QStringLiteral("image")});
        const QString thumbnail = *pending->record.thumbnailUuid;

        afterUpload_ = nullptr;
        QVERIFY(QFile::rename(away, path));
        await(state.resendMessage(pending));
        // The list still has its entry from the failed attempt, so a single "image" in it shows
        // that the thumbnail was not uploaded again.
        QCOMPARE(uploadKinds_, (QStringList{QStringLiteral("image"), QStringLiteral("video")}));
        const QString uuid = pending->record.messageUuid;
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        const std::optional<MessageRecord> stored = storedRecord(alice_.chatUuid, uuid);
        QVERIFY(stored);
        QCOMPARE(stored->thumbnailUuid, thumbnail);
        QCOMPARE(stored->localThumbnail, thumbnail);
        QCOMPARE(stored->localFile, *stored->fileUuid + QStringLiteral(".mp4"));
        QVERIFY(QFile::exists(QDir(state.dataDir).filePath(thumbnail)));
    }

    void secondStickerSendUploadsNothing() {
        connectAlice();
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        // The fresh UUID in the name is what finds this sticker's row again after the insert.
        const QString name = newUuidV4() + QStringLiteral(".png");
        const QString path = QDir(state.dataDir).filePath(name);
        QVERIFY(QImage(16, 16, QImage::Format_RGB32).save(path));
        const qint64 size = QFileInfo(path).size();
        QList<StickerInput> input{StickerInput{size, 16, 16, QStringLiteral("smile.png"), name}};
        await(insertStickers(input));
        SqlRow sticker;
        for (const SqlRow& row : await(loadStickers()))
            if (row.value(QStringLiteral("LocalFile")).toString() == name)
                sticker = row;
        QVERIFY(!sticker.isEmpty());
        const PickedFile picked{path, size, QStringLiteral("smile.png")};

        await(state.sendMessage(QStringLiteral("image"), std::nullopt, picked, {}, sticker));
        QCOMPARE(uploadKinds_, QStringList{QStringLiteral("image")});
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        const MessageRecord first = state.history().messages.last();

        await(state.sendMessage(QStringLiteral("image"), std::nullopt, picked, {}, sticker));
        // The count is still that of the first send: the second message refers to the file already
        // uploaded.
        QCOMPARE(uploadKinds_.size(), 1);
        QTRY_VERIFY(state.sender().pendingMessages.isEmpty());
        // Confirmed without a copy: the name is the earlier upload's.
        const MessageRecord second = state.history().messages.last();
        QCOMPARE(second.fileUuid, first.fileUuid);
        QCOMPARE(second.localFile, *first.fileUuid + QStringLiteral(".png"));
        QCOMPARE(second.width, qint64(16));
        QCOMPARE(storedRecord(alice_.chatUuid, second.messageUuid)->fileUuid, first.fileUuid);
    }

    void deleteTextRemovesItsTarget() {
        connectAlice();
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        ChatScreenState& state = *screen->state();
        const MessageRecord target = memberText(bob_, QStringLiteral("regret this"));
        bobSends(key_, target);
        QTRY_COMPARE(contentOf(*screen, target.messageUuid), QStringLiteral("regret this"));
        QCOMPARE(storedCount(alice_.chatUuid, target.messageUuid), qint64(1));

        // A deletion is an ordinary text message whose content names its target. It is sent here
        // by the member who wrote the target.
        const MessageRecord action = memberText(bob_, QStringLiteral("DELETE:") + target.messageUuid);
        bobSends(key_, action);
        // The row stays in the list with its content replaced, while the stored record is removed.
        // The action message keeps a row of its own.
        QTRY_COMPARE(contentOf(*screen, target.messageUuid), QStringLiteral("DELETED"));
        QCOMPARE(storedCount(alice_.chatUuid, target.messageUuid), qint64(0));
        QVERIFY(state.history().deletedMessages.value(target.messageUuid));
        QCOMPARE(contentOf(*screen, action.messageUuid), QStringLiteral("DELETE:") + target.messageUuid);
    }

    void closingStoresTheTrimmedDraft() {
        // No link is needed here, as the draft is kept in the local store.
        auto screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        QPointer<ChatScreenState> state = screen->state();
        QTest::keyClicks(screen->findChild<QPlainTextEdit*>(QStringLiteral("composerField")),
                         QStringLiteral("  half a thought  "));
        screen.reset();
        // The state outlives its screen for a while. The QPointer turns null when the state is
        // destroyed, and the draft is read only after that, when it must have been saved.
        QTRY_VERIFY(!state);
        QCOMPARE(await(loadDraft(alice_.chatUuid)), std::optional<QString>(QStringLiteral("half a thought")));

        // The next screen of the chat starts from it; closing with nothing typed stores "".
        screen = openScreen(alice_.chatUuid);
        QVERIFY(screen);
        auto* composer = screen->findChild<QPlainTextEdit*>(QStringLiteral("composerField"));
        QCOMPARE(composer->toPlainText(), QStringLiteral("half a thought"));
        composer->clear();
        state = screen->state();
        screen.reset();
        QTRY_VERIFY(!state);
        QCOMPARE(await(loadDraft(alice_.chatUuid)), std::optional<QString>(QString()));
    }
};

// The class with Q_OBJECT is declared in this source file, so the generated moc code is included
// after it; without that the link would fail.
QTEST_MAIN(TestConversationService)
#include "tst_conversation_service.moc"
