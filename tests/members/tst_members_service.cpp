// The members page against the local chat service: "alice" is this device; bob and carol wrote to
// the chat under their names, dave joined and never wrote.
#include "screens/home/progress_ring.h"
#include "screens/members/members_screen.h"
#include "store/app_data_dir.h"
#include "sync/service_fixtures.h"

#include <QListView>

#include <qcorotimer.h>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::SocketClient;

// Tests the members page against a service process started for this class. initTestCase() signs
// four users in, creates alice's chat on the service and in the local store, lets the others join
// and has sealed messages written. The tests then open the page on that shared chat and compare
// its rows, its state and the error dialogs under window_. Where a case needs other data, the
// fetch function handed to the page is wrapped, so the reply is changed, or the chat deleted,
// between the service and the page.
class TestMembersService : public QObject {
    Q_OBJECT

    DevServerProcess server_;
    QTemporaryDir homeDir_;
    // Made in initTestCase(), after XDG_DATA_HOME points into homeDir_, and destroyed before that
    // folder.
    std::unique_ptr<TempStore> store_;
    QString aliceToken_;
    // Holds alice's own identity and the key with which writes() seals the messages of all
    // members.
    NewChat chat_;
    Identity bob_, carol_, dave_;
    // Parent of the screens, and the widget under which the tests look for error dialogs.
    QWidget window_;

    // The token decides who joins; the identity is read from the service's reply and is needed
    // before that member can write.
    Identity join(const QString& token) {
        return identityOf(
            verbObject(QStringLiteral("JoinChat"), token,
                       {{QStringLiteral("ChatUUID"), chat_.chatUuid}, {QStringLiteral("UserToken"), {}}}));
    }

    // A member writes one sealed message under a name; returns once the service echoed it.
    void writes(const QString& token, const Identity& member, const QString& name, qint64 createdAt) {
        // A failed check in this helper returns from the helper only, not from its caller.
        SocketClient socket;
        QVERIFY(
            socket.open(nodeSocketUrl(server_, token, QStringLiteral("device-") + member.userUuid.left(8)),
                        server_.sslConfiguration()));
        MessageRecord record = memberText(member, QStringLiteral("hello from ") + name, createdAt);
        record.name = name;
        record.avatarUuid = QString();
        socket.send(sealedFrame(chat_.key, record));
        // Frames of other messages may arrive first, so they are read past until one carries this
        // record's MessageUUID. When no further object comes, the loop ends and the test fails.
        while (const std::optional<QJsonObject> frame = socket.nextObject())
            if (frame->value(QStringLiteral("MessageUUID")).toString() == record.messageUuid)
                return;
        QFAIL("the service did not echo the frame");
    }

    // Dereferences the lookup without a check, so the chat row must be in the local store when
    // this is called.
    ChatRow storedChat() { return *await(findChat(chat_.chatUuid)); }

    // The page, loaded; the reply body may be changed on its way in.
    std::unique_ptr<MembersScreen> openMembers(std::function<QString(QString)> alter = {}) {
        MembersServices services = MembersServices::engineDefaults();
        if (alter) {
            // The init capture copies the original function before the assignment replaces it; a
            // lambda reading services.fetchMembers later would find itself there.
            services.fetchMembers = [fetch = services.fetchMembers, alter](QString token, QString chatUuid) {
                return alteredReply(fetch, alter, std::move(token), std::move(chatUuid));
            };
        }
        // The unique_ptr deletes the screen at the end of the test, which also takes it off
        // window_, so no screen is deleted twice.
        auto screen = std::make_unique<MembersScreen>(aliceToken_, storedChat(), services, &window_);
        screen->resize(400, 500);
        screen->show();
        return screen;
    }

    // A static coroutine with parameters by value: its frame keeps its own copies across the
    // co_await, while the captures of a lambda coroutine would go with the lambda object.
    static QCoro::Task<QString> alteredReply(std::function<QCoro::Task<QString>(QString, QString)> fetch,
                                             std::function<QString(QString)> alter, QString token,
                                             QString chatUuid) {
        const QString body = co_await fetch(std::move(token), std::move(chatUuid));
        co_return alter(body);
    }

    static QCoro::Task<QString> deletedMeanwhile(std::function<QCoro::Task<QString>(QString, QString)> fetch,
                                                 QString token, QString chatUuid) {
        // chatUuid is copied here, not moved, because the deletion below still needs it. The reply
        // is fetched first, so the page gets a valid body for a chat that no longer has rows.
        QString body = co_await fetch(std::move(token), chatUuid);
        co_await deleteChatRows(std::move(chatUuid));
        co_return body;
    }

    static QStringList rowNames(MembersScreen& screen) {
        QStringList names;
        QAbstractItemModel* model = screen.list()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            names.append(model->index(row, 0).data().toString());
        return names;
    }

private slots:
    void initTestCase() {
        // Set before anything else, so that data paths taken from this variable lead into the
        // temporary folder.
        qputenv("XDG_DATA_HOME", QDir(homeDir_.path()).filePath(QStringLiteral("data")).toUtf8());
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        useService(server_);
        store_ = std::make_unique<TempStore>();
        aliceToken_ = server_.signIn(QStringLiteral("alice@example.org"));
        const QString bobToken = server_.signIn(QStringLiteral("bob@example.org"));
        const QString carolToken = server_.signIn(QStringLiteral("carol@example.org"));
        const QString daveToken = server_.signIn(QStringLiteral("dave@example.org"));
        // The service assigns the chat and user UUIDs. The local chat is built from the same
        // values, so that replies of the service refer to a chat the store knows.
        const Identity mine = identityOf(verbObject(QStringLiteral("CreateChat"), aliceToken_));
        chat_ = newChat(mine.chatUuid);
        chat_.userUuid = mine.userUuid;
        chat_.name = QStringLiteral("Alice");
        chat_.avatarUuid = QString();
        await(insertNewChat(chat_));
        // All three join before anyone else writes; dave_ is not used for a message, which makes
        // him the one invisible member.
        bob_ = join(bobToken);
        carol_ = join(carolToken);
        dave_ = join(daveToken);
        // Carol's message is 200 seconds newer than Bob's, so she is expected before him.
        const qint64 now = nowSeconds();
        writes(bobToken, bob_, QStringLiteral("Bob"), now - 300);
        writes(carolToken, carol_, QStringLiteral("Carol"), now - 100);
        // The service keeps a payload of this user too; this device's own entry wins over it.
        writes(aliceToken_, Identity{chat_.chatUuid, chat_.userUuid}, QStringLiteral("Alice elsewhere"), now);
        window_.resize(800, 600);
        window_.show();
    }

    // Qt Test runs this before each test, so dialogs left by one test are not counted in the next.
    void init() { closeDialogs(window_); }

    void ownEntryFirstThenNewestFirstThenInvisible() {
        auto screen = openMembers();
        QTRY_VERIFY(!screen->state()->loading);
        // "Alice" and not "Alice elsewhere" shows that the local name is used, although the
        // payload on the service is the newest of all. Dave is the "Invisibility" row.
        QCOMPARE(rowNames(*screen), (QStringList{QStringLiteral("Alice"), QStringLiteral("Carol"),
                                                 QStringLiteral("Bob"), QStringLiteral("Invisibility")}));
        QCOMPARE(screen->state()->invisibleCount, 1);
        // Index 0 is this user's own entry, so index 1 is the newest of the others.
        QCOMPARE(screen->state()->members.at(1).userUuid, carol_.userUuid);
        QAbstractItemModel* model = screen->list()->model();
        QCOMPARE(model->index(3, 0).data(MembersScreen::LetterRole).toString(), QStringLiteral("?"));
        QCOMPARE(model->index(2, 0).data(MembersScreen::LetterRole).toString(), QStringLiteral("B"));
        QVERIFY(!screen->ring()->isVisible());
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    // A frame naming another chat is skipped; decoded, a chat not stored here would fail the load.
    void framesOfAnotherChatAreSkipped() {
        const QString foreign = randomUuid();
        auto screen = openMembers([foreign](QString body) {
            // Two frames of a foreign chat are added, one with a payload and one without. The
            // second would raise invisibleCount to 2 if only payloads were looked at; the expected
            // values stay at 4 rows and 1 invisible.
            QJsonArray frames = QJsonDocument::fromJson(body.toUtf8()).array();
            frames.append(QJsonObject{{QStringLiteral("MessageUUID"), randomUuid()},
                                      {QStringLiteral("ChatUUID"), foreign},
                                      {QStringLiteral("UserUUID"), randomUuid()},
                                      {QStringLiteral("Payload"), QStringLiteral("00ff")}});
            frames.append(QJsonObject{{QStringLiteral("MessageUUID"), QString()},
                                      {QStringLiteral("ChatUUID"), foreign},
                                      {QStringLiteral("UserUUID"), randomUuid()},
                                      {QStringLiteral("Payload"), QString()}});
            return QString::fromUtf8(QJsonDocument(frames).toJson());
        });
        QTRY_VERIFY(!screen->state()->loading);
        QCOMPARE(rowNames(*screen).size(), 4);
        QCOMPARE(screen->state()->invisibleCount, 1);
        // Gives a late error dialog time to appear before its absence is checked.
        QTest::qWait(20);
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    // Payloads that cannot be opened are listed under their UserUUID, newest first; bot actions
    // as "Bot"; empty payloads as anonymous rows after everyone named.
    void undecryptableBotAndEmptyPayloads() {
        const QString broken = randomUuid();
        const QString bot = randomUuid();
        // A local copy, so that the lambda, which runs only once the reply is there, captures the
        // value and not the test object.
        const QString chatUuid = chat_.chatUuid;
        auto screen = openMembers([=](QString body) {
            QJsonArray frames = QJsonDocument::fromJson(body.toUtf8()).array();
            const auto frame = [&](const QString& user, const QString& payload) {
                return QJsonObject{{QStringLiteral("MessageUUID"), randomUuid()},
                                   {QStringLiteral("ChatUUID"), chatUuid},
                                   {QStringLiteral("UserUUID"), user},
                                   {QStringLiteral("Payload"), payload}};
            };
            frames.append(frame(broken, QStringLiteral("deadbeef")));
            frames.append(frame(bot, QStringLiteral("ACTION:{\"Action\":\"JOIN\",\"AvatarUUID\":\"\"}")));
            // Together with dave these two make the three "Invisibility" rows expected at the end.
            frames.append(frame(randomUuid(), QString()));
            frames.append(frame(randomUuid(), QString()));
            return QString::fromUtf8(QJsonDocument(frames).toJson());
        });
        QTRY_VERIFY(!screen->state()->loading);
        const QStringList names = rowNames(*screen);
        QCOMPARE(names.first(), QStringLiteral("Alice"));
        // The order of the two added rows between themselves is left open; only their place is
        // checked, right after Alice and before Carol and Bob.
        QVERIFY2(names.mid(1, 2).contains(broken) && names.mid(1, 2).contains(QStringLiteral("Bot")),
                 qPrintable(names.join(u',')));
        QCOMPARE(names.mid(3, 2), (QStringList{QStringLiteral("Carol"), QStringLiteral("Bob")}));
        QCOMPARE(names.mid(5), QStringList(3, QStringLiteral("Invisibility")));
    }

    void failuresShowTheDialogAndKeepTheRing() {
        MembersServices services = MembersServices::engineDefaults();
        services.fetchMembers = [](QString, QString) -> QCoro::Task<QString> {
            // Suspends once, so the failure arrives from the event loop, as that of a real request
            // would, and not while the screen is being constructed.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            throw Failure(QStringLiteral("Chat not found"), FailureKind::HttpStatus);
        };
        MembersScreen screen(aliceToken_, storedChat(), services, &window_);
        screen.show();
        QTRY_COMPARE(dialogTexts(window_), QStringList{QStringLiteral("Chat not found")});
        // A failed load leaves loading set, and with it the ring; the dialog is the only sign of
        // the failure.
        QVERIFY(screen.state()->loading);
        QVERIFY(screen.ring()->isVisible());
        QCOMPARE(screen.list()->model()->rowCount(), 0);
        // Without this the first screen's dialog would be counted in the second half.
        closeDialogs(window_);

        // The chat went from this device while the reply was on its way.
        services = MembersServices::engineDefaults();
        services.fetchMembers = [fetch = services.fetchMembers](QString token, QString chatUuid) {
            return deletedMeanwhile(fetch, std::move(token), std::move(chatUuid));
        };
        // storedChat() is evaluated before the screen exists, so it still finds the row that the
        // wrapped fetch deletes later.
        MembersScreen gone(aliceToken_, storedChat(), services, &window_);
        QTRY_COMPARE(dialogTexts(window_).size(), 1);
        QVERIFY(gone.state()->loading);
        // Puts the chat back, since storedChat() needs its row.
        await(insertNewChat(chat_));
    }
};

QTEST_MAIN(TestMembersService)
#include "tst_members_service.moc"
