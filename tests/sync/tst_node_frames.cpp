// Received frames on the local chat service: echoes, repeats, frames of chats that are not on the
// device, broken frames, and the connect that brings the newest pages and goes live.
#include "service_fixtures.h"

#include "codec/message_codec.h"
#include "messages/message_tables.h"
#include "sync/node_socket.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::SocketClient;

class TestNodeFrames : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        useService(server_);
        store_ = std::make_unique<TempStore>();
        aliceToken_ = server_.signIn(QStringLiteral("alice@example.org"));
        bobToken_ = server_.signIn(QStringLiteral("bob@example.org"));
        QVERIFY(!aliceToken_.isEmpty() && !bobToken_.isEmpty());

        alice_ = identityOf(verbObject(QStringLiteral("CreateChat"), aliceToken_));
        NewChat chat = newChat(alice_.chatUuid);
        chat.userUuid = alice_.userUuid;
        key_ = chat.key;
        await(insertNewChat(chat));
        bob_ = identityOf(
            verbObject(QStringLiteral("JoinChat"), bobToken_,
                       {{QStringLiteral("ChatUUID"), alice_.chatUuid}, {QStringLiteral("UserToken"), {}}}));
        QCOMPARE(bob_.chatUuid, alice_.chatUuid);
        QVERIFY(bob_.userUuid != alice_.userUuid);
        QVERIFY(bobSocket_.open(nodeSocketUrl(server_, bobToken_, QStringLiteral("bob-device")),
                                server_.sslConfiguration()));

        window_.resize(800, 600);
        window_.show();
        home_.context = &window_;
        home_.token = aliceToken_;
        home_.device = QStringLiteral("alice-device");
        home_.reconnectDelay = std::chrono::milliseconds(200);
        home_.chatList = await(loadChatList());
    }

    void echoIsPublishedUnstoredAndUnacknowledged() {
        SocketClient alice;
        QVERIFY(openAlice(alice));
        EventLog log(home_);
        home_.nodeSocket = &alice.socket();
        MessageRecord mine = memberText(alice_, QStringLiteral("hello bob"));
        mine.name = QStringLiteral("Alice");
        await(home_.sendFrame(chatRow(), mine));
        home_.nodeSocket = nullptr;

        const std::optional<QString> echo = alice.next();
        QVERIFY(echo);
        QStringList written;
        await(onNodeSocketData(home_, *echo, [&](const QString& text) { written.append(text); }));
        const QList<HomeEvent> echoes = log.ofType(HomeEvent::Type::Echo);
        QCOMPARE(echoes.size(), 1);
        QCOMPARE(*echoes.first().echo,
                 (MessageFrame{mine.messageUuid, alice_.chatUuid, alice_.userUuid, QString()}));
        QCOMPARE(log.events.size(), 1);
        QVERIFY(written.isEmpty());
        QCOMPARE(storedCount(mine.messageUuid), qint64(0));
        // The other member got the sealed frame, which opens with the chat's Key.
        QVERIFY(bobReceives(mine.messageUuid));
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
        await(onNodeSocketData(home_, relayed, writer));
        await(onNodeSocketData(home_, relayed, writer));
        QCOMPARE(storedCount(sent.messageUuid), qint64(1));
        QCOMPARE(written, QStringList(2, ackFrameText(sent.messageUuid)));
        const QList<HomeEvent> messages = log.ofType(HomeEvent::Type::Message);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages.first().message->text, std::optional<QString>(QStringLiteral("twice")));
        QCOMPARE(messages.first().message->chatUuid, std::optional<QString>(alice_.chatUuid));
        QCOMPARE(home_.chatList.first().preview, std::optional<QString>(QStringLiteral("twice")));
        QCOMPARE(home_.chatList.first().updatedAt, sent.createdAt);

        // Two handlings at once: the unique column settles the race; the loser's failure is one
        // of the dropped ones, so no dialog shows.
        const MessageRecord raced = memberText(bob_, QStringLiteral("raced"));
        const QString racedFrame = bobSends(alice, raced);
        written.clear();
        QCoro::Task<void> first = onNodeSocketData(home_, racedFrame, writer);
        QCoro::Task<void> second = onNodeSocketData(home_, racedFrame, writer);
        await(std::move(first));
        await(std::move(second));
        QTest::qWait(50);
        QCOMPARE(storedCount(raced.messageUuid), qint64(1));
        QCOMPARE(log.ofType(HomeEvent::Type::Message).size(), 2);
        QVERIFY(!written.isEmpty());
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    void frameOfAChatNotOnTheDeviceIsAcknowledged() {
        const Identity other = identityOf(verbObject(QStringLiteral("CreateChat"), bobToken_));
        verbObject(QStringLiteral("JoinChat"), aliceToken_,
                   {{QStringLiteral("ChatUUID"), other.chatUuid}, {QStringLiteral("UserToken"), {}}});
        SocketClient alice;
        QVERIFY(openAlice(alice));
        EventLog log(home_);
        const MessageRecord sent = memberText(other, QStringLiteral("elsewhere"));
        const QString relayed = bobSends(alice, sent, QUuid::createUuid().toString());
        QVERIFY(!relayed.isEmpty());

        QStringList written;
        await(onNodeSocketData(home_, relayed, [&](const QString& text) { written.append(text); }));
        QCOMPARE(written, QStringList{ackFrameText(sent.messageUuid)});
        QVERIFY(log.events.isEmpty());
        QCOMPARE(await(findChat(other.chatUuid)), std::nullopt);
    }

    void brokenFrameIsReportedAndNotAcknowledged_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("not JSON") << "{\"MessageUUID\":";
        QTest::newRow("not an object") << "[\"MessageUUID\"]";
        QTest::newRow("MessageUUID not text") << "{\"MessageUUID\":7,\"Payload\":\"00\"}";
    }

    void brokenFrameIsReportedAndNotAcknowledged() {
        QFETCH(QString, frame);
        EventLog log(home_);
        QStringList written;
        await(onNodeSocketData(home_, frame, [&](const QString& text) { written.append(text); }));
        QTRY_COMPARE(dialogTexts(window_).size(), 1);
        QVERIFY2(dialogTexts(window_).first().startsWith(QStringLiteral("5:")),
                 qPrintable(dialogTexts(window_).first()));
        QVERIFY(written.isEmpty());
        QVERIFY(log.events.isEmpty());
        closeDialogs(window_);
    }

    // Runs last: the home state stays connected.
    void connectStoresNewestPagesThenGoesLive() {
        SocketClient alice;
        QVERIFY(openAlice(alice));
        QStringList offline;
        for (int i = 0; i < 3; ++i) {
            const MessageRecord sent = memberText(bob_, QStringLiteral("while away %1").arg(i));
            QVERIFY(!bobSends(alice, sent).isEmpty());
            offline.append(sent.messageUuid);
        }
        EventLog log(home_);
        home_.chatList = await(loadChatList());
        await(connectNodeSocket(home_));
        QVERIFY(!home_.updating);
        QVERIFY(!home_.loading);
        QVERIFY(home_.nodeSocket);
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).size(), 1);
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).first().updating, false);
        for (const QString& uuid : offline)
            QCOMPARE(storedCount(uuid), qint64(1));
        QCOMPARE(home_.chatList.first().preview, std::optional<QString>(QStringLiteral("while away 2")));

        const MessageRecord live = memberText(bob_, QStringLiteral("live"));
        bobSocket_.send(sealedFrame(key_, live));
        QTRY_COMPARE(log.ofType(HomeEvent::Type::Message).size(), 1);
        QCOMPARE(log.ofType(HomeEvent::Type::Message).first().message->messageUuid, live.messageUuid);
        QCOMPARE(storedCount(live.messageUuid), qint64(1));
        QCOMPARE(home_.chatList.first().preview, std::optional<QString>(QStringLiteral("live")));
        QCOMPARE(dialogTexts(window_), QStringList());
    }

private:
    bool openAlice(SocketClient& alice) {
        return alice.open(nodeSocketUrl(server_, aliceToken_, QStringLiteral("alice-device")),
                          server_.sslConfiguration());
    }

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
        if (!bobReceives(record.messageUuid))
            return {};
        while (const std::optional<QString> text = alice.next()) {
            if (text->contains(record.messageUuid))
                return *text;
        }
        return {};
    }

    bool bobReceives(const QString& messageUuid) {
        while (const std::optional<QJsonObject> frame = bobSocket_.nextObject()) {
            if (frame->value(QStringLiteral("MessageUUID")).toString() == messageUuid)
                return true;
        }
        return false;
    }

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
