// The node socket against a stand-in server that the test steers: the connect request, failed
// connects and their retries, closes with and without a reason, and the frame length limit.
#include "node_test_server.h"
#include "sync_fixtures.h"

#include "core/failure.h"
#include "sync/node_socket.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// A record whose frame text has exactly `length` characters. The frame's length is odd with
// UUIDs of 36 characters, so an even length takes a MessageUUID one character longer.
MessageRecord recordWithFrameLength(const ChatRow& chat, qsizetype length) {
    MessageRecord record = memberText(Identity{chat.chatUuid, chat.userUuid}, QStringLiteral(""));
    const qsizetype base = sealedFrame(chat.key, record).size();
    if ((length - base) % 2 != 0)
        record.messageUuid += u'0';
    const qsizetype padded = sealedFrame(chat.key, record).size();
    // Each ASCII character of the text adds two hexadecimal digits.
    record.text = QString((length - padded) / 2, u'x');
    return record;
}

} // namespace

class TestNodeSocket : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(server_.start(&error), qPrintable(error));
        useServer(server_.host());
        store_ = std::make_unique<TempStore>();
        window_.resize(800, 600);
        window_.show();
    }

    void init() {
        home_ = std::make_unique<HomeState>();
        home_->context = &window_;
        home_->token = QStringLiteral("00ab12");
        home_->device = QStringLiteral("device-1");
        home_->reconnectDelay = std::chrono::milliseconds(200);
        server_.pageStatus = 200;
        server_.pageReply = "[]";
        server_.pageRequests.clear();
        server_.upgrades.clear();
        server_.received.clear();
    }

    void cleanup() {
        home_.reset();
        closeDialogs(window_);
        useServer(server_.host());
    }

    void connectRequestCarriesTheAccountAndAnEmptyChatList() {
        EventLog log(*home_);
        await(connectNodeSocket(*home_));
        QVERIFY(!home_->updating);
        QVERIFY(!home_->loading);
        QCOMPARE(server_.upgrades.size(), 1);
        const QByteArray upgrade = server_.upgrades.first();
        QVERIFY2(upgrade.startsWith("GET /qo/node/ws?Token=00ab12&Device=device-1 HTTP/1.1"),
                 upgrade.constData());
        QVERIFY2((upgrade + "\r\n").toLower().contains("\r\nuser-agent: vesk\r\n"), upgrade.constData());
        QCOMPARE(server_.pageRequests.size(), 1);
        QVERIFY(server_.pageRequests.first().head.startsWith("POST /qo/http/LastPageMessages?Token=00ab12 "));
        QCOMPARE(server_.pageRequests.first().body, QByteArray("[]"));
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).size(), 1);
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    void failedConnectsRetryUntilOneSucceeds() {
        // Nothing listens on port 1: a socket failure, which the report drops.
        useServer(QStringLiteral("127.0.0.1:1"));
        await(connectNodeSocket(*home_));
        QVERIFY(home_->updating);
        QVERIFY(!home_->nodeSocket);
        QTest::qWait(500);
        QCOMPARE(dialogTexts(window_), QStringList());

        // The pages fail: shown with "3:", the socket is closed and the connect runs again.
        server_.pageStatus = 500;
        server_.pageReply = "pages are down";
        useServer(server_.host());
        QTRY_VERIFY(server_.upgrades.size() >= 2);
        QTRY_VERIFY(dialogTexts(window_).contains(QStringLiteral("3:pages are down")));
        QVERIFY(home_->updating);
        QTRY_VERIFY(!server_.sockets.last() ||
                    server_.sockets.last()->state() != QAbstractSocket::ConnectedState);

        server_.pageStatus = 200;
        server_.pageReply = "[]";
        QTRY_VERIFY(!home_->updating);
        QVERIFY(home_->nodeSocket && home_->nodeSocket->state() == QAbstractSocket::ConnectedState);
    }

    void closeReportsItsReasonAndReconnects_data() {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("dialogs");
        QTest::newRow("with a reason")
            << "going down for maintenance" << QStringList{QStringLiteral("2:going down for maintenance")};
        QTest::newRow("without a reason") << "" << QStringList{};
    }

    void closeReportsItsReasonAndReconnects() {
        QFETCH(QString, reason);
        QFETCH(QStringList, dialogs);
        await(connectNodeSocket(*home_));
        QVERIFY(!home_->updating);
        EventLog log(*home_);
        const qsizetype upgrades = server_.upgrades.size();

        server_.closeSockets(reason);
        QTRY_VERIFY(home_->updating);
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).size(), 1);
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).first().updating, true);
        QCOMPARE(server_.upgrades.size(), upgrades);

        QTRY_VERIFY(!home_->updating);
        QCOMPARE(server_.upgrades.size(), upgrades + 1);
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).size(), 2);
        QCOMPARE(log.ofType(HomeEvent::Type::Updating).last().updating, false);
        QTest::qWait(50);
        QCOMPARE(dialogTexts(window_), dialogs);
        QVERIFY(!home_->loading);
    }

    void frameLengthLimit_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("failure");
        QTest::newRow("at the limit") << 30720 << false << "";
        QTest::newRow("just under") << 30719 << false << "";
        QTest::newRow("one over") << 30721 << false << "The message is too big";
        QTest::newRow("one over, Chinese screen") << 30721 << true << "消息太大";
    }

    void frameLengthLimit() {
        QFETCH(int, length);
        QFETCH(bool, chinese);
        QFETCH(QString, failure);
        NewChat chat = newChat();
        await(insertNewChat(chat));
        const ChatRow row = *await(findChat(chat.chatUuid));
        const MessageRecord record = recordWithFrameLength(row, length);
        QCOMPARE(sealedFrame(row.key, record).size(), qsizetype(length));

        await(connectNodeSocket(*home_));
        home_->isChinese = chinese;
        QString thrown;
        try {
            await(home_->sendFrame(row, record));
        } catch (const Failure& error) {
            thrown = error.text();
        }
        QCOMPARE(thrown, failure);
        if (failure.isEmpty()) {
            QTRY_COMPARE(server_.received.size(), 1);
            QCOMPARE(server_.received.first().size(), qsizetype(length));
            QVERIFY(server_.received.first().contains(record.messageUuid));
        } else {
            QTest::qWait(100);
            QVERIFY(server_.received.isEmpty());
        }
    }

    void sendBeforeTheFirstConnectSendsNothing() {
        NewChat chat = newChat();
        await(insertNewChat(chat));
        const ChatRow row = *await(findChat(chat.chatUuid));
        await(
            home_->sendFrame(row, memberText(Identity{row.chatUuid, row.userUuid}, QStringLiteral("early"))));
        QTest::qWait(50);
        QVERIFY(server_.received.isEmpty());
    }

    // Runs last: the teardown closes the database.
    void teardownClosesWithoutReconnecting() {
        await(connectNodeSocket(*home_));
        EventLog log(*home_);
        const qsizetype upgrades = server_.upgrades.size();
        await(home_->homeTeardown());
        QTRY_VERIFY(server_.sockets.last() &&
                    server_.sockets.last()->state() != QAbstractSocket::ConnectedState);
        QTest::qWait(3 * home_->reconnectDelay.count());
        QCOMPARE(server_.upgrades.size(), upgrades);
        QVERIFY(log.events.isEmpty());
        QCOMPARE(dialogTexts(window_), QStringList());

        HomeEvent late;
        late.type = HomeEvent::Type::Text;
        QVERIFY(!home_->publishHomeEvent(late));
        QTRY_COMPARE(dialogTexts(window_),
                     QStringList{QStringLiteral("smtc:The home event stream is closed")});
    }

private:
    void useServer(const QString& host) {
        AppConfig config;
        config.apiHost = host;
        config.caFile = server_.caPath();
        setAppConfig(config);
    }

    NodeTestServer server_;
    std::unique_ptr<TempStore> store_;
    QWidget window_;
    std::unique_ptr<HomeState> home_;
};

QTEST_MAIN(TestNodeSocket)
#include "tst_node_socket.moc"
