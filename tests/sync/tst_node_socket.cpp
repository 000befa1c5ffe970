// The node socket against a stand-in server that the test steers: the connect request, failed
// connects and their retries, a refused handshake, closes with and without a reason, broken frames,
// the frame length limit, and the end of the link with the home state and its screen.
#include "node_test_server.h"
#include "sync_fixtures.h"

#include "core/failure.h"
#include "home/chat_list_model.h"
#include "screens/home/home_screen.h"
#include "store/database.h"
#include "sync/message_sync.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// A record whose frame text has exactly `length` characters. The frame's length is odd with
// UUIDs of 36 characters, so an even length takes a MessageUUID one character longer.
MessageRecord recordWithFrameLength(const ChatRow& chat, qsizetype length) {
    // With an empty text the frame is as short as it gets for this chat, so its size is the fixed
    // part that padding has to build on. The length asked for must be at least that; a smaller one
    // would add no text and return a longer frame.
    MessageRecord record = memberText(Identity{chat.chatUuid, chat.userUuid}, QStringLiteral(""));
    const qsizetype base = sealedFrame(chat.key, record).size();
    // For length 30720 the difference from an odd base is odd, so the UUID grows to 37 characters;
    // for 30719 it is even and the UUID stays as it is.
    if ((length - base) % 2 != 0)
        record.messageUuid += u'0';
    // Measured again after the possible extra character, so that the difference is even and the
    // division below leaves no remainder.
    const qsizetype padded = sealedFrame(chat.key, record).size();
    // Each ASCII character of the text adds two hexadecimal digits.
    record.text = QString((length - padded) / 2, u'x');
    return record;
}

} // namespace

// Qt Test runs initTestCase once, then init and cleanup around each test and each data row, in
// order of declaration. The server, the window and the first store are shared by the whole run,
// while the home state is new for each row. What a test changes on the shared objects therefore
// has to be undone in init or cleanup, or the next row sees it.
class TestNodeSocket : public QObject {
    Q_OBJECT
private slots:
    // The server has to be started first: its host and CA file go into the app configuration that
    // the later connects use. A failure here makes Qt Test skip the tests.
    void initTestCase() {
        QString error;
        QVERIFY2(server_.start(&error), qPrintable(error));
        useServer(server_.host());
        store_ = std::make_unique<TempStore>();
        window_.resize(800, 600);
        window_.show();
    }

    // Puts the server back to its willing answers and empties its records, so that each row can
    // count requests from zero. Nothing connects until the test itself calls connectNode.
    void init() {
        home_ = std::make_unique<HomeState>();
        signIn(*home_);
        server_.pageStatus = 200;
        // Zero lets the handshake through; another value is the HTTP status it is refused with.
        server_.upgradeStatus = 0;
        server_.sendOnConnect.clear();
        server_.pageReply = "[]";
        server_.pageRequests.clear();
        server_.upgrades.clear();
        server_.received.clear();
    }

    // Runs after a failed test too. The home state goes first, so that its retries have ended
    // before the dialogs are closed and the host is set back.
    void cleanup() {
        home_.reset();
        // The window outlives the test, so a dialog left open would be counted by the next test's
        // dialogTexts.
        closeDialogs(window_);
        useServer(server_.host());
    }

    void connectRequestCarriesTheAccountAndAnEmptyChatList() {
        EventLog log(*home_);
        QVERIFY(home_->loading());
        await(home_->sync()->connectNode());
        QVERIFY(!home_->updating());
        QVERIFY(!home_->loading());
        QCOMPARE(server_.upgrades.size(), 1);
        const QByteArray upgrade = server_.upgrades.first();
        QVERIFY2(upgrade.startsWith("GET /qo/node/ws?Token=00ab12&Device=device-1 HTTP/1.1"),
                 upgrade.constData());
        // The added line end lets the header match even when it comes last, and the leading one
        // ties the match to the start of a line. Lower case is used because header names ignore
        // case.
        QVERIFY2((upgrade + "\r\n").toLower().contains("\r\nuser-agent: vesk\r\n"), upgrade.constData());
        QCOMPARE(server_.pageRequests.size(), 1);
        QVERIFY(server_.pageRequests.first().head.startsWith("POST /qo/http/LastPageMessages?Token=00ab12 "));
        QCOMPARE(server_.pageRequests.first().body, QByteArray("[]"));
        // The log was attached before the connect, so one entry means that the flag dropped once
        // and did not flicker.
        QCOMPARE(log.updating, QList<bool>{false});
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    // One home state goes through three stages: no listener, a handshake whose pages fail, and a
    // full success. Both flags stay up until the pages have arrived as well.
    void failedConnectsRetryUntilOneSucceeds() {
        // Nothing listens on port 1: a socket failure, which the report drops.
        useServer(QStringLiteral("127.0.0.1:1"));
        // The await returns although the connect failed; from here the retries run by themselves,
        // 200 ms apart.
        await(home_->sync()->connectNode());
        QVERIFY(home_->updating());
        QVERIFY(home_->loading());
        QVERIFY(!home_->sync()->link());
        // Long enough for two retry delays, so repeated socket failures have had their chance to
        // raise a dialog.
        QTest::qWait(500);
        QCOMPARE(dialogTexts(window_), QStringList());

        // The pages fail: shown with "3:", the socket is closed and the connect runs again.
        server_.pageStatus = 500;
        server_.pageReply = "pages are down";
        // No new connectNode call is needed: the next retry picks up the changed host from the app
        // configuration.
        useServer(server_.host());
        QTRY_VERIFY(server_.upgrades.size() >= 2);
        QTRY_VERIFY(dialogTexts(window_).contains(QStringLiteral("3:pages are down")));
        QVERIFY(home_->updating());
        // The server's pointer becomes null once the socket is deleted, which counts as closed
        // just like a socket in another state.
        QTRY_VERIFY(!server_.sockets.last() ||
                    server_.sockets.last()->state() != QAbstractSocket::ConnectedState);

        server_.pageStatus = 200;
        server_.pageReply = "[]";
        QTRY_VERIFY(!home_->updating());
        QVERIFY(home_->sync()->link() && home_->sync()->link()->isConnected());
        QVERIFY(!home_->loading());
    }

    void refusedHandshake_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("retried");
        // A refused account stays refused: shown, and the splash goes.
        QTest::newRow("401") << 401 << false;
        QTest::newRow("403") << 403 << false;
        // A server in trouble may answer again: retried like a failed connect.
        QTest::newRow("503") << 503 << true;
    }

    // Both kinds of refusal show a "3:" dialog and leave updating set. They differ in what
    // follows: a refused account settles and ends loading, while a retried one keeps loading until
    // a handshake succeeds.
    void refusedHandshake() {
        QFETCH(int, status);
        QFETCH(bool, retried);
        server_.upgradeStatus = status;
        await(home_->sync()->connectNode());
        QTRY_VERIFY(!dialogTexts(window_).isEmpty());
        const QString shown = dialogTexts(window_).first();
        QVERIFY2(shown.startsWith(QStringLiteral("3:The server refused the node socket: %1").arg(status)),
                 qPrintable(shown));
        // The pages are asked for only after the handshake, so a refused one must leave no page
        // request.
        QVERIFY(server_.pageRequests.isEmpty());
        QVERIFY(home_->updating());
        if (retried) {
            // The first attempt and at least two retries, which shows that a second refusal does
            // not end the retrying.
            QTRY_VERIFY(server_.upgrades.size() >= 3);
            QVERIFY(home_->loading());
            // Once the server takes the socket again, the connect completes.
            server_.upgradeStatus = 0;
            QTRY_VERIFY(!home_->updating());
            QVERIFY(!home_->loading());
        } else {
            QVERIFY(home_->sync()->settled());
            QVERIFY(!home_->loading());
            // Five reconnect delays, 1000 ms: a retry would show up as a second upgrade or a
            // second dialog.
            QTest::qWait(5 * 200);
            QCOMPARE(server_.upgrades.size(), 1);
            QCOMPARE(dialogTexts(window_).size(), 1);
        }
    }

    // A reason becomes one dialog with the prefix "2:"; an empty reason reconnects silently.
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
        await(home_->sync()->connectNode());
        QVERIFY(!home_->updating());
        EventLog log(*home_);
        const qsizetype upgrades = server_.upgrades.size();

        server_.closeSockets(reason);
        QTRY_VERIFY(home_->updating());
        QCOMPARE(log.updating, QList<bool>{true});
        // The reconnect waits out its 200 ms delay, so no new upgrade may be there yet when
        // updating goes up.
        QCOMPARE(server_.upgrades.size(), upgrades);

        QTRY_VERIFY(!home_->updating());
        QCOMPARE(server_.upgrades.size(), upgrades + 1);
        QCOMPARE(log.updating, (QList<bool>{true, false}));
        // Gives a late dialog time to appear, which matters for the row that expects none.
        QTest::qWait(50);
        QCOMPARE(dialogTexts(window_), dialogs);
        QVERIFY(!home_->loading());
    }

    // The rows fail at different depths: the parsing, the type of the top-level value, and the
    // type of a field in a valid object.
    void brokenFrameIsReportedAndNotAcknowledged_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("not JSON") << "{\"MessageUUID\":";
        QTest::newRow("not an object") << "[\"MessageUUID\"]";
        QTest::newRow("MessageUUID not text") << "{\"MessageUUID\":7,\"Payload\":\"00\"}";
    }

    void brokenFrameIsReportedAndNotAcknowledged() {
        QFETCH(QString, frame);
        server_.sendOnConnect = {frame};
        // Attached before the connect, because the server sends the broken frame as soon as the
        // socket opens.
        EventLog log(*home_);
        await(home_->sync()->connectNode());
        QTRY_COMPARE(dialogTexts(window_).size(), 1);
        QVERIFY2(dialogTexts(window_).first().startsWith(QStringLiteral("5:")),
                 qPrintable(dialogTexts(window_).first()));
        // The server records what the client writes, so an empty list means that no
        // acknowledgement went out. The link also has to survive the bad frame.
        QVERIFY(server_.received.isEmpty());
        QVERIFY(log.received.isEmpty() && log.echoed.isEmpty());
        QVERIFY(home_->sync()->link() && home_->sync()->link()->isConnected());
    }

    // The limit is inclusive: 30720 characters pass and 30721 do not. An empty failure column
    // means that the send must succeed.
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
        // Checks the helper first, so that a wrong frame length is not mistaken for a wrong limit.
        QCOMPARE(sealedFrame(row.key, record).size(), qsizetype(length));

        await(home_->sync()->connectNode());
        home_->sync()->setLanguageChinese(chinese);
        QString thrown;
        try {
            // A frame that is too long is reported as a Failure thrown through the await, with its
            // text in the chosen language. Without a throw the text stays empty and matches the
            // rows that succeed.
            await(home_->sync()->send(row, record));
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

    // Before any connect a send completes without a Failure and writes nothing, unlike a send
    // after the teardown, which throws.
    void sendBeforeTheFirstConnectSendsNothing() {
        NewChat chat = newChat();
        await(insertNewChat(chat));
        const ChatRow row = *await(findChat(chat.chatUuid));
        await(home_->sync()->send(row,
                                  memberText(Identity{row.chatUuid, row.userUuid}, QStringLiteral("early"))));
        QTest::qWait(50);
        QVERIFY(server_.received.isEmpty());
    }

    // The teardown closes the fixture's database: only tests with a store of their own follow.
    void teardownClosesWithoutReconnecting() {
        await(home_->sync()->connectNode());
        // Attached after the connect, so that it holds only what the teardown emits, which must be
        // nothing.
        EventLog log(*home_);
        const qsizetype upgrades = server_.upgrades.size();
        await(home_->homeTeardown());
        QVERIFY(home_->sync()->isShutDown());
        QVERIFY(!appDatabase()->isOpen());
        // The server learns of the close a little later than the client, hence the polling.
        QTRY_VERIFY(server_.sockets.last() &&
                    server_.sockets.last()->state() != QAbstractSocket::ConnectedState);
        QTest::qWait(3 * 200);
        QCOMPARE(server_.upgrades.size(), upgrades);
        QVERIFY(log.isEmpty());
        QCOMPARE(dialogTexts(window_), QStringList());

        // Work that comes late finds the pipeline gone: nothing is written to the link.
        NewChat chat = newChat();
        // Built by hand, since the database is closed by now and findChat cannot supply the row.
        ChatRow row;
        row.chatUuid = chat.chatUuid;
        row.key = chat.key;
        QString thrown;
        try {
            await(home_->sync()->send(
                row, memberText(Identity{row.chatUuid, row.userUuid}, QStringLiteral("late"))));
        } catch (const Failure& failure) {
            thrown = failure.text();
        }
        QCOMPARE(thrown, QStringLiteral("The chat list has closed"));
        QTest::qWait(50);
        QVERIFY(server_.received.isEmpty());
    }

    // Runs after the teardown, on a store of its own: the screen's end closes it.
    void leavingTheHomeScreenClosesTheLinkAndTheStore() {
        TempStore store;
        // Read after the new store is made, so that the pointer is to this test's database and not
        // to the one the teardown closed.
        Database* db = appDatabase();
        auto* screen = new HomeScreen(&window_, false);
        // The screen has a state of its own, so it is this one that signs in and connects; home_
        // stays unconnected here.
        signIn(*screen->state());
        await(screen->state()->sync()->connectNode());
        QVERIFY(!screen->state()->updating());
        const qsizetype upgrades = server_.upgrades.size();
        QPointer<QWebSocket> serverSide = server_.sockets.last();
        QVERIFY(serverSide && serverSide->state() == QAbstractSocket::ConnectedState);

        // The destructor cannot be awaited, so the closing of the link and of the database is
        // polled for afterwards.
        delete screen;
        QTRY_VERIFY(!serverSide || serverSide->state() != QAbstractSocket::ConnectedState);
        QTRY_VERIFY(!db->isOpen());
        QTest::qWait(3 * 200);
        QCOMPARE(server_.upgrades.size(), upgrades);
        QCOMPARE(dialogTexts(window_), QStringList());
    }

private:
    // The tests depend on these values: the token and device appear in the expected request line,
    // and the waits are multiples of the 200 ms delay.
    void signIn(HomeState& home) {
        home.setContext(&window_);
        home.setAccount(AccountRow{QStringLiteral("00ab12"), QStringLiteral("a@example.org"),
                                   QStringLiteral("device-1")});
        home.setReconnectDelay(std::chrono::milliseconds(200));
    }

    // Replaces the whole configuration, so fields not set here return to their defaults. The CA
    // file stays the test server's even when the host points elsewhere.
    void useServer(const QString& host) {
        AppConfig config;
        config.apiHost = host;
        config.caFile = server_.caPath();
        setAppConfig(config);
    }

    // Members are destroyed in reverse order, so the home state goes before the window it uses as
    // its context, and the server goes last.
    NodeTestServer server_;
    std::unique_ptr<TempStore> store_;
    QWidget window_;
    std::unique_ptr<HomeState> home_;
};

QTEST_MAIN(TestNodeSocket)
#include "tst_node_socket.moc"
