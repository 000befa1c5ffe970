// The local chat service stops while another member sends 1,000 messages and starts again: after
// the reconnect the newest page is stored exactly once, the messages received live before the stop
// stay, and a gap marker stands where the newest page does not reach.
#include "service_fixtures.h"

#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "sync/message_sync.h"

#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::SocketClient;

namespace {

constexpr int kMessages = 1000;
constexpr int kLiveBeforeStop = 400;
constexpr int kPageSize = 50; // the service's page

// Waits until the member's socket has seen the echoes of all the given messages.
bool echoed(SocketClient& member, QSet<QString> pending, int timeoutMs = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!pending.isEmpty() && clock.elapsed() < timeoutMs) {
        const std::optional<QJsonObject> frame = member.nextObject(1000);
        if (frame && frame->value(QStringLiteral("Payload")).toString().isEmpty())
            pending.remove(frame->value(QStringLiteral("MessageUUID")).toString());
    }
    return pending.isEmpty();
}

} // namespace

class TestNodeReliability : public QObject {
    Q_OBJECT
private slots:
    void serviceRestartDuringABurst() {
        DevServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        useService(server);
        TempStore store;
        const QString aliceToken = server.signIn(QStringLiteral("alice@example.org"));
        const QString bobToken = server.signIn(QStringLiteral("bob@example.org"));
        const Identity alice = identityOf(verbObject(QStringLiteral("CreateChat"), aliceToken));
        NewChat chat = newChat(alice.chatUuid);
        chat.userUuid = alice.userUuid;
        await(insertNewChat(chat));
        const Identity bob = identityOf(
            verbObject(QStringLiteral("JoinChat"), bobToken,
                       {{QStringLiteral("ChatUUID"), alice.chatUuid}, {QStringLiteral("UserToken"), {}}}));
        const QString table = messageTableName(alice.chatUuid);

        QWidget window;
        window.resize(800, 600);
        window.show();
        HomeState home;
        home.setContext(&window);
        home.setAccount(
            AccountRow{aliceToken, QStringLiteral("alice@example.org"), QStringLiteral("alice-device")});
        home.setReconnectDelay(std::chrono::milliseconds(300));
        home.chats()->assign(await(loadChatList()));
        await(home.sync()->connectNode());
        QVERIFY(!home.updating());

        // A second apart, so that the stored history spans more than the gap window.
        const qint64 start = nowSeconds() - 2 * kMessages;
        QList<MessageRecord> records;
        QStringList frames;
        QHash<QString, int> indexOf;
        for (int i = 0; i < kMessages; ++i) {
            records.append(memberText(bob, QStringLiteral("m%1").arg(i), start + i));
            frames.append(sealedFrame(chat.key, records.last()));
            indexOf.insert(records.last().messageUuid, i);
        }
        const auto uuids = [&](int from, int to) {
            QSet<QString> set;
            for (int i = from; i < to; ++i)
                set.insert(records[i].messageUuid);
            return set;
        };

        SocketClient sender;
        QVERIFY(sender.open(nodeSocketUrl(server, bobToken, QStringLiteral("bob-device")),
                            server.sslConfiguration()));
        for (int i = 0; i < kLiveBeforeStop; ++i)
            sender.send(frames[i]);
        QVERIFY(echoed(sender, uuids(0, kLiveBeforeStop)));
        QTRY_COMPARE_WITH_TIMEOUT(store.count(QStringLiteral("select count(*) from ") + table),
                                  qint64(kLiveBeforeStop), 60000);

        // The service stops while the member keeps sending, once this device has a few more.
        int next = kLiveBeforeStop;
        QTimer pace;
        connect(&pace, &QTimer::timeout, this, [&] {
            if (next < kMessages && sender.isOpen())
                sender.send(frames[next++]);
        });
        pace.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(
            store.count(QStringLiteral("select count(*) from ") + table) >= kLiveBeforeStop + 20, 30000);
        server.stop();
        pace.stop();
        QTRY_VERIFY_WITH_TIMEOUT(home.updating(), 30000);
        // Keep this device away until the rest is sent: its retries go nowhere.
        AppConfig nowhere = appConfig();
        nowhere.apiHost = QStringLiteral("127.0.0.1:1");
        setAppConfig(nowhere);

        QVERIFY2(server.start(), qPrintable(server.errorString()));
        SocketClient again;
        QVERIFY(again.open(nodeSocketUrl(server, bobToken, QStringLiteral("bob-device")),
                           server.sslConfiguration()));
        // Frames the service stored before it stopped are echoed again and not relayed twice.
        for (int i = kLiveBeforeStop; i < kMessages; ++i)
            again.send(frames[i]);
        QVERIFY(echoed(again, uuids(kLiveBeforeStop, kMessages)));

        // Frames that reached this device before the stop may still be in hand; let them land.
        qint64 storedBefore = -1;
        for (qint64 now = store.count(QStringLiteral("select count(*) from ") + table);
             now != storedBefore;) {
            storedBefore = now;
            QTest::qWait(300);
            now = store.count(QStringLiteral("select count(*) from ") + table);
        }
        const int newestBefore = int(storedBefore) - 1;
        // The newest page must not reach what this device had, or there is no hole to mark.
        QVERIFY(newestBefore < kMessages - kPageSize - 1);

        useService(server);
        QTRY_VERIFY_WITH_TIMEOUT(!home.updating(), 30000);

        // Exactly the live prefix and the newest page, each once and whole.
        const SqlRows rows = await(store.db().query(QStringLiteral("select * from ") + table +
                                                    QStringLiteral(" order by MessageUUID")));
        QList<int> stored;
        for (const SqlRow& row : rows) {
            const MessageRecord record = messageRecordFromRow(row);
            QVERIFY2(indexOf.contains(record.messageUuid), qPrintable(record.messageUuid));
            const int i = indexOf.value(record.messageUuid);
            MessageRecord expected = records[i];
            expected.chatUuid.reset();
            QCOMPARE(record, expected);
            stored.append(i);
        }
        QList<int> expected;
        for (int i = 0; i <= newestBefore; ++i)
            expected.append(i);
        for (int i = kMessages - kPageSize; i < kMessages; ++i)
            expected.append(i);
        QCOMPARE(stored, expected);
        QCOMPARE(store.count(QStringLiteral("select count(distinct MessageUUID) from ") + table),
                 qint64(stored.size()));

        // The marker sits on the newest message older than the gap window before the newest one
        // stored before the stop.
        const int reference = newestBefore - int(kGapWindow) - 1;
        QCOMPARE(await(loadGapMarkers(alice.chatUuid)), QStringList{records[reference].messageUuid});
        QCOMPARE(home.chats()->at(0).preview, std::optional<QString>(QStringLiteral("m999")));
    }
};

QTEST_MAIN(TestNodeReliability)
#include "tst_node_reliability.moc"
