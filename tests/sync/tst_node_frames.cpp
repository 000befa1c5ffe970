// Received frames on the local chat service: echoes, repeats, frames of chats that are not on the
// device, broken frames, a refused token, and the connect that brings the newest pages and goes live.
#include "service_fixtures.h"

#include "codec/message_codec.h"
#include "core/failure.h"
#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "sync/message_sync.h"

#include <nlohmann/json.hpp>

#include <QTest>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::SocketClient;

// Drives the message sync of alice's home state with frames that really passed through a local
// service. bob is a raw socket that seals his own messages. In most tests alice's device is a raw
// socket too: bobSends catches the relayed frame there, and the test passes it to handleFrame with
// a writer that records the acknowledgements. The store, the chat, bob's socket and home_ are
// shared by all tests, so home_ must stay unconnected until the last one, or it would take the
// frames itself.
class TestNodeFrames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        // Must come before the first API call below, which finds the service through the app
        // configuration.
        useService(server_);
        store_ = std::make_unique<TempStore>();
        aliceToken_ = server_.signIn(QStringLiteral("alice@example.org"));
        bobToken_ = server_.signIn(QStringLiteral("bob@example.org"));
        QVERIFY(!aliceToken_.isEmpty() && !bobToken_.isEmpty());

        // The service creates the chat first; the local copy then takes over its ChatUUID and
        // UserUUID, so that both sides mean the same member.
        alice_ = identityOf(verbObject(QStringLiteral("CreateChat"), aliceToken_));
        NewChat chat = newChat(alice_.chatUuid);
        chat.userUuid = alice_.userUuid;
        // Kept so that bob can seal with the key alice's store has for the chat.
        key_ = chat.key;
        await(insertNewChat(chat));
        bob_ = identityOf(
            verbObject(QStringLiteral("JoinChat"), bobToken_,
                       {{QStringLiteral("ChatUUID"), alice_.chatUuid}, {QStringLiteral("UserToken"), {}}}));
        QCOMPARE(bob_.chatUuid, alice_.chatUuid);
        QVERIFY(bob_.userUuid != alice_.userUuid);
        // Opened before any test sends, because bobSends waits on this socket for bob's own echo.
        QVERIFY(bobSocket_.open(nodeSocketUrl(server_, bobToken_, QStringLiteral("bob-device")),
                                server_.sslConfiguration()));

        window_.resize(800, 600);
        window_.show();
        // Loads the chat list from the store, so the chat must be inserted by now. It does not
        // connect.
        signInAlice(home_);
    }

    void echoStoresTheSentRecordOnceUnacknowledged() {
        // A connected state of its own, whose frames the test hands over itself: the fixture's state
        // must not take the frames the other tests relay.
        HomeState home;
        signInAlice(home);
        await(home.sync()->connectNode());
        NodeLink* link = home.sync()->link();
        QVERIFY(link && link->isConnected());
        // Cuts the sync off from its own link: the echo is collected below and handled only when
        // the test says so.
        QObject::disconnect(link, &NodeLink::frameReceived, home.sync(), nullptr);
        QStringList arrived;
        QObject::connect(link, &NodeLink::frameReceived, &home,
                         [&](const QString& frame) { arrived.append(frame); });
        EventLog log(home);

        MessageRecord mine = memberText(alice_, QStringLiteral("hello bob"));
        mine.name = QStringLiteral("Alice");
        mine.sending = 0;
        await(home.sync()->send(chatRow(), mine));
        // Until its echo arrives, a sent message waits in memory only and is not in the store.
        QCOMPARE(home.sync()->unconfirmedCount(), qsizetype(1));
        QCOMPARE(storedCount(mine.messageUuid), qint64(0));
        QTRY_VERIFY(!arrived.isEmpty());
        const QString echo = arrived.first();
        // The echo carries an empty payload, so the text that gets stored has to come from the
        // waiting record.
        QVERIFY2(echo.contains(mine.messageUuid) && echo.contains(QStringLiteral("\"Payload\":\"\"")),
                 qPrintable(echo));

        QStringList written;
        const FrameWriter writer = [&](const QString& text) { written.append(text); };
        await(home.sync()->handleFrame(echo, writer));
        // The same echo again (a resend after a lost one) finds nothing waiting.
        await(home.sync()->handleFrame(echo, writer));
        // Echoes of one's own messages are not acknowledged, neither the first nor the repeated
        // one.
        QVERIFY(written.isEmpty());
        QCOMPARE(home.sync()->unconfirmedCount(), qsizetype(0));
        QCOMPARE(storedCount(mine.messageUuid), qint64(1));
        QCOMPARE(log.echoed.size(), 1);
        // The record reported after the echo equals the sent one, except that its sending mark is
        // gone.
        MessageRecord stored = mine;
        stored.sending.reset();
        QCOMPARE(log.echoed.first(), stored);
        QVERIFY(log.received.isEmpty());
        QCOMPARE(home.chats()->find(alice_.chatUuid)->preview,
                 std::optional<QString>(QStringLiteral("hello bob")));

        // The other member got the sealed frame, which opens with the chat's Key.
        const std::optional<QJsonObject> relayed = bobFrame(mine.messageUuid);
        QVERIFY(relayed);
        const QByteArray relayedText = QJsonDocument(*relayed).toJson(QJsonDocument::Compact);
        // The lookup knows a key for this one chat only, so decoding succeeds only if the frame
        // names the right chat and was sealed with its Key.
        const std::optional<MessageRecord> opened = decodeMessage(
            nlohmann::ordered_json::parse(relayedText.toStdString()),
            [this](const QString& chatUuid) -> std::optional<QString> {
                return chatUuid == alice_.chatUuid ? std::optional<QString>(key_) : std::nullopt;
            });
        QVERIFY(opened);
        QCOMPARE(opened->text, std::optional<QString>(QStringLiteral("hello bob")));
        QCOMPARE(opened->userUuid, alice_.userUuid);
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    void sameFrameIsStoredOnceAndAcknowledgedEachTime() {
        SocketClient alice;
        QVERIFY(openAlice(alice));
        EventLog log(home_);
        const MessageRecord sent = memberText(bob_, QStringLiteral("twice"));
        const QString relayed = bobSends(alice, sent);
        QVERIFY(!relayed.isEmpty());

        QStringList written;
        const FrameWriter writer = [&](const QString& text) { written.append(text); };
        await(home_.sync()->handleFrame(relayed, writer));
        await(home_.sync()->handleFrame(relayed, writer));
        QCOMPARE(storedCount(sent.messageUuid), qint64(1));
        // One acknowledgement per handling, although only the first handling stored and reported
        // the message.
        QCOMPARE(written, QStringList(2, ackFrameText(sent.messageUuid)));
        QCOMPARE(log.received.size(), 1);
        QCOMPARE(log.received.first().text, std::optional<QString>(QStringLiteral("twice")));
        QCOMPARE(log.received.first().chatUuid, std::optional<QString>(alice_.chatUuid));
        QCOMPARE(home_.chats()->at(0).preview, std::optional<QString>(QStringLiteral("twice")));
        QCOMPARE(home_.chats()->at(0).updatedAt, sent.createdAt);

        // Two handlings of one frame at once: both see it unstored, the unique column lets one
        // insert through, and the one that lost the race has stored nothing new but must still
        // acknowledge, or the service delivers the frame again and again.
        const MessageRecord raced = memberText(bob_, QStringLiteral("raced"));
        const QString racedFrame = bobSends(alice, raced);
        written.clear();
        // Both tasks are started before either is awaited, so they overlap.
        QCoro::Task<void> first = home_.sync()->handleFrame(racedFrame, writer);
        QCoro::Task<void> second = home_.sync()->handleFrame(racedFrame, writer);
        QStringList failures;
        for (QCoro::Task<void>* task : {&first, &second}) {
            // Caught for each task, so that a failure of the first does not keep the second from
            // being awaited.
            try {
                await(std::move(*task));
            } catch (const Failure& failure) {
                failures.append(failure.text());
            }
        }
        QCOMPARE(storedCount(raced.messageUuid), qint64(1));
        // One for "twice" and one for "raced": the overlapping handlings report the message once.
        QCOMPARE(log.received.size(), 2);
        QCOMPARE(log.received.last().messageUuid, raced.messageUuid);
        QCOMPARE(failures, QStringList());
        QCOMPARE(written, QStringList(2, ackFrameText(raced.messageUuid)));
    }

    void frameOfAChatNotOnTheDeviceIsAcknowledged() {
        const Identity other = identityOf(verbObject(QStringLiteral("CreateChat"), bobToken_));
        // alice joins on the service only. No chat is inserted on the device, so her store has
        // neither a row nor a key for it.
        verbObject(QStringLiteral("JoinChat"), aliceToken_,
                   {{QStringLiteral("ChatUUID"), other.chatUuid}, {QStringLiteral("UserToken"), {}}});
        SocketClient alice;
        QVERIFY(openAlice(alice));
        EventLog log(home_);
        const MessageRecord sent = memberText(other, QStringLiteral("elsewhere"));
        // Sealed with a random key, which shows that the acknowledgement does not depend on
        // opening the message.
        const QString relayed = bobSends(alice, sent, QUuid::createUuid().toString());
        QVERIFY(!relayed.isEmpty());

        QStringList written;
        await(home_.sync()->handleFrame(relayed, [&](const QString& text) { written.append(text); }));
        QCOMPARE(written, QStringList{ackFrameText(sent.messageUuid)});
        QVERIFY(log.isEmpty());
        // The frame must not create a chat on the device either.
        QCOMPARE(await(findChat(other.chatUuid)), std::nullopt);
    }

    void unknownTokenIsShownAndNotRetried() {
        // The service answers the upgrade of a token it does not know with 401: the account is
        // refused, which no reconnect changes.
        HomeState home;
        home.setContext(&window_);
        home.setAccount(AccountRow{QStringLiteral("00ab12"), QStringLiteral("nobody@example.org"),
                                   QStringLiteral("alice-device")});
        home.setReconnectDelay(std::chrono::milliseconds(100));
        await(home.sync()->connectNode());
        // The dialog opens some time after connectNode returns, so the check is repeated until it
        // appears.
        QTRY_COMPARE(dialogTexts(window_).size(), 1);
        const QString shown = dialogTexts(window_).first();
        QVERIFY2(shown.startsWith(QStringLiteral("3:The server refused the node socket: 401")),
                 qPrintable(shown));
        // The attempt is over and nothing is loading, yet updating stays true because the state
        // never went live.
        QVERIFY(home.sync()->settled());
        QVERIFY(!home.loading());
        QVERIFY(home.updating());
        // Five times the reconnect delay of 100 ms: a retry would have shown a second dialog by
        // now.
        QTest::qWait(500);
        QCOMPARE(dialogTexts(window_).size(), 1);
        QVERIFY(!home.sync()->link());
        // The window is shared, and later tests expect it to have no dialogs.
        closeDialogs(window_);
    }

    // Runs last: the home state stays connected.
    void connectStoresNewestPagesThenGoesLive() {
        SocketClient alice;
        QVERIFY(openAlice(alice));
        QStringList offline;
        for (int i = 0; i < 3; ++i) {
            const MessageRecord sent = memberText(bob_, QStringLiteral("while away %1").arg(i));
            // The frames reach alice's raw socket but are neither handled nor acknowledged, so the
            // store does not have these messages before the connect.
            QVERIFY(!bobSends(alice, sent).isEmpty());
            offline.append(sent.messageUuid);
        }
        EventLog log(home_);
        home_.chats()->assign(await(loadChatList()));
        await(home_.sync()->connectNode());
        QVERIFY(!home_.updating());
        QVERIFY(!home_.loading());
        QVERIFY(home_.sync()->link() && home_.sync()->link()->isConnected());
        // Exactly one change is reported, to false, when the newest pages are in.
        QCOMPARE(log.updating, QList<bool>{false});
        for (const QString& uuid : offline)
            QCOMPARE(storedCount(uuid), qint64(1));
        // The last of the three messages sent, numbered from 0.
        QCOMPARE(home_.chats()->at(0).preview, std::optional<QString>(QStringLiteral("while away 2")));

        const MessageRecord live = memberText(bob_, QStringLiteral("live"));
        // Sent without bobSends, because this frame must reach the connected home state and not a
        // raw socket.
        bobSocket_.send(sealedFrame(key_, live));
        // The count is 1 and not 4: the three messages that came with the pages are stored without
        // being reported as received.
        QTRY_COMPARE(log.received.size(), 1);
        QCOMPARE(log.received.first().messageUuid, live.messageUuid);
        QCOMPARE(storedCount(live.messageUuid), qint64(1));
        QCOMPARE(home_.chats()->at(0).preview, std::optional<QString>(QStringLiteral("live")));
        QCOMPARE(dialogTexts(window_), QStringList());
    }

private:
    void signInAlice(HomeState& home) {
        home.setContext(&window_);
        home.setAccount(
            AccountRow{aliceToken_, QStringLiteral("alice@example.org"), QStringLiteral("alice-device")});
        home.setReconnectDelay(std::chrono::milliseconds(200));
        home.chats()->assign(await(loadChatList()));
    }

    bool openAlice(SocketClient& alice) {
        // Uses the same token and device name as signInAlice, so to the service this socket is
        // alice's device.
        return alice.open(nodeSocketUrl(server_, aliceToken_, QStringLiteral("alice-device")),
                          server_.sslConfiguration());
    }

    // Dereferences the result, so alice's chat must be in the store.
    ChatRow chatRow() { return *await(findChat(alice_.chatUuid)); }

    qint64 storedCount(const QString& messageUuid) {
        return store_->count(QStringLiteral("select count(*) from ") + messageTableName(alice_.chatUuid) +
                                 QStringLiteral(" where MessageUUID=?"),
                             sqlArgs(messageUuid));
    }

    // Bob sends the record sealed with the key (the chat's by default); returns the frame as it
    // reached alice's socket, after bob saw the echo.
    QString bobSends(SocketClient& alice, const MessageRecord& record, const QString& key = QString()) {
        bobSocket_.send(sealedFrame(key.isEmpty() ? key_ : key, record));
        // Once bob has his echo, the service has taken the message. An empty result tells the
        // caller that it was not relayed.
        if (!bobReceives(record.messageUuid))
            return {};
        // Frames of other messages are read and dropped until the wanted one appears or the socket
        // has no more to give.
        while (const std::optional<QString> text = alice.next()) {
            if (text->contains(record.messageUuid))
                return *text;
        }
        return {};
    }

    std::optional<QJsonObject> bobFrame(const QString& messageUuid) {
        // Reading consumes: frames before the match are lost, so messages must be asked for in the
        // order they were sent, and each only once.
        while (const std::optional<QJsonObject> frame = bobSocket_.nextObject()) {
            if (frame->value(QStringLiteral("MessageUUID")).toString() == messageUuid)
                return frame;
        }
        return std::nullopt;
    }
    bool bobReceives(const QString& messageUuid) { return bobFrame(messageUuid).has_value(); }

    // Members are destroyed in reverse order: home_ goes first, while the window it points to, the
    // store and the service still exist.
    DevServerProcess server_;
    std::unique_ptr<TempStore> store_;
    QString aliceToken_;
    QString bobToken_;
    Identity alice_;
    Identity bob_;
    QString key_;
    SocketClient bobSocket_;
    QWidget window_;
    HomeState home_;
};

QTEST_MAIN(TestNodeFrames)
#include "tst_node_frames.moc"
