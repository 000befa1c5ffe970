// Against the local chat service: the service stops during a burst and starts again; the client is
// killed during a burst; a member sends far-future MessageUUIDs. After the reconnects the stored
// history holds every message the service holds, or a gap marker that paging fills.
#include "service_fixtures.h"

#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "sync/message_sync.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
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

// The client engine in a child process, so that it can be killed outright.
class ClientProcess {
public:
    ClientProcess(QStringList arguments) : arguments_(std::move(arguments)) {}
    ~ClientProcess() { kill(); }

    void start(const QString& mode) {
        output_.clear();
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(VESK_SYNC_CHILD_PATH), arguments_ + QStringList{mode});
    }
    // SIGKILL: nothing of the engine runs after it.
    void kill() {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished(10000);
    }
    int storedCount() {
        read();
        return int(output_.count("stored "));
    }
    bool saw(const QByteArray& line) {
        read();
        return output_.contains(line);
    }
    bool finishedWell(int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (process_.state() != QProcess::NotRunning && clock.elapsed() < timeoutMs)
            QTest::qWait(50);
        read();
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    QByteArray output() {
        read();
        return output_;
    }

private:
    void read() { output_ += process_.readAllStandardOutput(); }

    QStringList arguments_;
    QProcess process_;
    QByteArray output_;
};

} // namespace

class TestNodeReliability : public QObject {
    Q_OBJECT
private:
    struct TwoMembers {
        QString aliceToken;
        QString bobToken;
        Identity alice;
        Identity bob;
        NewChat chat; // Alice's chat as this device stores it
    };

    // A chat that Alice created on this device and Bob joined.
    static TwoMembers aliceAndBob(DevServerProcess& server) {
        TwoMembers members;
        members.aliceToken = server.signIn(QStringLiteral("alice@example.org"));
        members.bobToken = server.signIn(QStringLiteral("bob@example.org"));
        members.alice = identityOf(verbObject(QStringLiteral("CreateChat"), members.aliceToken));
        members.chat = newChat(members.alice.chatUuid);
        members.chat.userUuid = members.alice.userUuid;
        await(insertNewChat(members.chat));
        members.bob = identityOf(verbObject(
            QStringLiteral("JoinChat"), members.bobToken,
            {{QStringLiteral("ChatUUID"), members.alice.chatUuid}, {QStringLiteral("UserToken"), {}}}));
        return members;
    }

private slots:
    // One service for the whole run: the client reads the service's CA once per process.
    void initTestCase() { QVERIFY2(server_.start(), qPrintable(server_.errorString())); }

    void serviceRestartDuringABurst() {
        DevServerProcess& server = server_;
        useService(server);
        TempStore store;
        const auto [aliceToken, bobToken, alice, bob, chat] = aliceAndBob(server);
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

        // A marker sits on the newest message older than the gap window before the newest one
        // stored before the stop.
        const int reference = newestBefore - int(kGapWindow) - 1;
        // The newest message stored before is marked too: paging older from above it fills the hole.
        QCOMPARE(await(loadGapMarkers(alice.chatUuid)),
                 (QStringList{records[newestBefore].messageUuid, records[reference].messageUuid}));
        QCOMPARE(home.chats()->at(0).preview, std::optional<QString>(QStringLiteral("m999")));
    }

    // The client is killed three times while another member sends 2,000 messages within a few
    // seconds, younger than the gap window. After catching up and paging older until no marker is
    // left, it holds every message the service holds, each once.
    void clientKilledDuringABurst() {
        DevServerProcess& server = server_;
        useService(server);
        TempStore store;
        const auto [aliceToken, bobToken, alice, bob, chat] = aliceAndBob(server);
        const QString table = messageTableName(alice.chatUuid);

        constexpr int kBurst = 2000;
        QStringList frames;
        QSet<QString> sent;
        for (int i = 0; i < kBurst; ++i) {
            const MessageRecord record = memberText(bob, QStringLiteral("b%1").arg(i));
            frames.append(sealedFrame(chat.key, record));
            sent.insert(record.messageUuid);
        }
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("kill points from seed %u", seed);
        QRandomGenerator random(seed);
        QList<int> kills;
        for (int i = 0; i < 3; ++i)
            kills.append(100 + 600 * i + int(random.bounded(500)));

        ClientProcess client({store.path(), server.configPath(), aliceToken, alice.chatUuid});
        client.start(QStringLiteral("live"));
        QTRY_VERIFY_WITH_TIMEOUT(client.saw("live\n"), 60000);
        SocketClient sender;
        QVERIFY(sender.open(nodeSocketUrl(server, bobToken, QStringLiteral("bob-device")),
                            server.sslConfiguration()));
        int next = 0;
        const auto sendUpTo = [&](int end) {
            while (next < end) {
                for (int i = 0; i < 10 && next < end; ++i)
                    sender.send(frames[next++]);
                QTest::qWait(2);
            }
        };
        for (int run = 0; run < kills.size(); ++run) {
            sendUpTo(kills[run]);
            if (run == 0)
                QTRY_VERIFY_WITH_TIMEOUT(client.storedCount() > 0, 30000);
            client.kill();
            if (run + 1 < kills.size())
                client.start(QStringLiteral("live"));
        }
        sendUpTo(kBurst);
        QVERIFY(echoed(sender, sent, 120000));

        client.start(QStringLiteral("catch-up"));
        QVERIFY2(client.finishedWell(240000), client.output().right(2000).constData());
        QSet<QString> stored;
        for (const SqlRow& row : await(store.db().query(QStringLiteral("select MessageUUID from ") + table)))
            stored.insert(row.value(QStringLiteral("MessageUUID")).toString());
        QCOMPARE(store.count(QStringLiteral("select count(*) from ") + table), qint64(stored.size()));
        QCOMPARE(stored, sent);
        QCOMPARE(await(loadGapMarkers(alice.chatUuid)), QStringList());
    }

    // A member sends 50 frames whose MessageUUIDs would sort above every later one, then 10 real
    // messages: the service refuses the 50, and a member who comes online finds the 10.
    void farFutureMessageUuidsAreRefused() {
        DevServerProcess& server = server_;
        useService(server);
        TempStore store;
        const auto [aliceToken, bobToken, alice, bob, chat] = aliceAndBob(server);

        SocketClient sender;
        QVERIFY(sender.open(nodeSocketUrl(server, bobToken, QStringLiteral("bob-device")),
                            server.sslConfiguration()));
        const QString anHourAhead =
            QString::number(QDateTime::currentMSecsSinceEpoch() + 3600 * 1000, 16).rightJustified(12, u'0');
        for (int i = 0; i < 50; ++i) {
            MessageRecord record = memberText(bob, QStringLiteral("future %1").arg(i));
            // The largest version 7 UUIDs, and one an hour past the service's clock.
            record.messageUuid =
                QStringLiteral("ffffffff-ffff-7fff-bfff-%1").arg(i, 12, 10, QLatin1Char('0'));
            if (i == 0)
                record.messageUuid = anHourAhead.left(8) + u'-' + anHourAhead.mid(8) +
                                     QStringLiteral("-7000-8000-000000000000");
            sender.send(sealedFrame(chat.key, record));
            const std::optional<QJsonObject> reply = sender.nextObject(5000);
            QVERIFY(reply);
            QVERIFY2(reply->contains(QStringLiteral("Error")), qPrintable(record.messageUuid));
            QCOMPARE(reply->value(QStringLiteral("MessageUUID")).toString(), record.messageUuid);
        }
        QSet<QString> real;
        for (int i = 0; i < 10; ++i) {
            const MessageRecord record = memberText(bob, QStringLiteral("real %1").arg(i));
            sender.send(sealedFrame(chat.key, record));
            real.insert(record.messageUuid);
        }
        QVERIFY(echoed(sender, real));

        HomeState home;
        QWidget window;
        home.setContext(&window);
        home.setAccount(
            AccountRow{aliceToken, QStringLiteral("alice@example.org"), QStringLiteral("alice-device")});
        home.chats()->assign(await(loadChatList()));
        await(home.sync()->connectNode());
        QSet<QString> stored;
        for (const SqlRow& row : await(store.db().query(QStringLiteral("select MessageUUID from ") +
                                                        messageTableName(alice.chatUuid))))
            stored.insert(row.value(QStringLiteral("MessageUUID")).toString());
        QCOMPARE(stored, real);
    }

private:
    DevServerProcess server_;
};

QTEST_MAIN(TestNodeReliability)
#include "tst_node_reliability.moc"
