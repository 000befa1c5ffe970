// The node socket, message paging, bot frames and the room socket of the local chat service,
// over real TLS with several accounts and devices.
#include "devserver/service_client.h"

#include <algorithm>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>

using namespace vesk::testing;

namespace {

// The same value serves three parties: the service gets it as --turn-secret, roomSignalling()
// recomputes credentials with it, and the relay in turnCredentialsWorkWithTheRelay() takes it as
// its static secret. They have to agree, or good credentials are refused.
const QString kTurnSecret = QStringLiteral("test-turn-secret");
const QString kAdminSecret = QStringLiteral("test-admin-secret");

// The bare form without braces goes into query strings and into member names such as
// "UserUUID:UUID", which the tests compare as plain text.
QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString compact(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The frame text as the service writes it: keys in the order the clients write them.
QString frameText(const QString& messageUuid, const QString& chat, const QString& user,
                  const QString& payload) {
    // Tests compare whole frames as strings, so the key order and the lack of spaces matter. The
    // multi-argument arg() fills all places in one pass, so a "%1" inside a payload stays as it
    // is. Nothing is escaped: a payload with quotes or backslashes has to arrive here already
    // escaped for JSON, or be sent through frameObject() instead.
    return QStringLiteral(R"({"MessageUUID":"%1","ChatUUID":"%2","UserUUID":"%3","Payload":"%4"})")
        .arg(messageUuid, chat, user, payload);
}

// Keeps the order of the frames and adds one entry for each, so a frame without a MessageUUID
// shows up as an empty string and not as a shorter list.
QStringList messageUuids(const QJsonArray& frames) {
    QStringList uuids;
    for (const QJsonValue& frame : frames)
        uuids << frame[QStringLiteral("MessageUUID")].toString();
    return uuids;
}

// The n-th loopback address other than 127.0.0.1, where floods come from.
QHostAddress floodAddress(int n) {
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(2 + n));
}

// The plain request used as a probe for whether the service still answers. "Connection: close"
// asks for the connection to end with the answer, so that a probe does not go on holding one of
// its address's places.
const QByteArray kPageRequest = "GET /vesk.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

} // namespace

// Most tests here talk to one service started in initTestCase() and keep apart by making new
// accounts and a new chat each time, so they can run in any order. Tests that need other limits
// start a DevServerProcess of their own. The usual pattern is to send on one socket, read the
// expected frames from the others, then check with quietFor() that nothing more came and with
// lastPage() what was stored.
class TestDevserverSockets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void framesAreRelayedAndEchoed();
    void payloadsAreRelayedVerbatim_data();
    void payloadsAreRelayedVerbatim();
    void refusedFramesReachNobody_data();
    void refusedFramesReachNobody();
    void acknowledgementsAndRepeatedFrames();
    void upgradesAreChecked_data();
    void upgradesAreChecked();
    void pagesComeNewestFirst();
    void botActions();

    void connectionFloods_data();
    void connectionFloods();
    void placesComeBackWhenSocketsClose();
    void subscriberThatStopsReadingIsClosed();

    void roomSignalling();
    void turnCredentialsWorkWithTheRelay();

private:
    // Two accounts in one chat: alice on two devices, bob on one; carol, in no chat of theirs, is
    // connected too.
    struct Fixture {
        Account alice, bob, carol;
        // The two ids are the UserUUIDs the service gave out for this chat in its CreateChat and
        // JoinChat replies. Frames must carry the sender's own one; the account token is a
        // separate thing and is used only to connect and to call verbs.
        QString chat, aliceId, bobId;
        // The fixture owns the connections, so they last until the test function returns. a1 and
        // a2 use the same token with different Device values.
        std::unique_ptr<SocketClient> a1, a2, b1, c1;
    };

    // The counter is raised before use and is never reset, so each call signs in a new address:
    // member1, member2 and so on. Tests and data rows that share server_ therefore never meet each
    // other's accounts.
    Account newAccount() {
        Account account{QStringLiteral("member%1@example.org").arg(++accounts_), {}};
        account.token = server_.signIn(account.email);
        return account;
    }
    QUrl nodeUrl(const QString& token, const QString& device) const {
        return ServiceClient::url(server_.apiHost(), QStringLiteral("/qo/node/ws"),
                                  {{QStringLiteral("Token"), token}, {QStringLiteral("Device"), device}})
            .adjusted(QUrl::None);
    }
    // ServiceClient::url() builds addresses for ordinary requests; a WebSocket client needs the
    // same address under the wss scheme.
    QUrl wss(QUrl url) const {
        url.setScheme(QStringLiteral("wss"));
        return url;
    }
    // A new Device for each call is what makes two calls for one account count as two devices.
    // QVERIFY cannot be used in a function that returns a value, and no test can go on without its
    // sockets, so a failure here ends the whole program.
    std::unique_ptr<SocketClient> connectNode(const Account& account) {
        auto socket = std::make_unique<SocketClient>();
        if (!socket->open(wss(nodeUrl(account.token, newUuid())), server_.sslConfiguration()))
            qFatal("the node socket did not open");
        return socket;
    }
    // Unlike connectNode(), a refused connection is reported as a null pointer, because
    // roomSignalling() expects some of them to be refused. The caller chooses the UUID, as it
    // becomes part of the member's name in the room.
    std::unique_ptr<SocketClient> connectRoom(const Account& account, const QString& chat,
                                              const QString& uuid) {
        auto socket = std::make_unique<SocketClient>();
        const QUrl url = ServiceClient::url(server_.apiHost(), QStringLiteral("/qo/node/room/ws"),
                                            {{QStringLiteral("Token"), account.token},
                                             {QStringLiteral("ChatUUID"), chat},
                                             {QStringLiteral("UUID"), uuid}});
        if (!socket->open(wss(url), server_.sslConfiguration()))
            return nullptr;
        return socket;
    }
    // The chat has to exist before bob can join it, and both ids come out of those two replies.
    // carol is signed in and connected but never joins, which makes c1 the witness that frames do
    // not leave the chat.
    Fixture fixture() {
        Fixture f;
        f.alice = newAccount();
        f.bob = newAccount();
        f.carol = newAccount();
        const QJsonObject created =
            client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), f.alice.token}})
                .json()
                .object();
        f.chat = created[QStringLiteral("ChatUUID")].toString();
        f.aliceId = created[QStringLiteral("UserUUID")].toString();
        f.bobId = client_
                      ->verb(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), f.bob.token},
                                                          {QStringLiteral("ChatUUID"), f.chat},
                                                          {QStringLiteral("UserToken"), QString()}})
                      .json()[QStringLiteral("UserUUID")]
                      .toString();
        f.a1 = connectNode(f.alice);
        f.a2 = connectNode(f.alice);
        f.b1 = connectNode(f.bob);
        f.c1 = connectNode(f.carol);
        return f;
    }
    // Asks for a single chat and unwraps the first element of the reply. The service leaves out
    // chats the account is not in, so an empty result can mean either no messages or no
    // membership; use an account that is a member when the difference matters.
    QJsonArray lastPage(const Account& account, const QString& chat) {
        const QJsonArray reply =
            client_
                ->postVerb(QStringLiteral("LastPageMessages"), {{QStringLiteral("Token"), account.token}},
                           "[\"" + chat.toUtf8() + "\"]")
                .json()
                .array();
        return reply.isEmpty() ? QJsonArray() : reply[0][QStringLiteral("Messages")].toArray();
    }

    // Declared before client_, so it is destroyed after it: the client never outlives the service
    // it was made for.
    DevServerProcess server_;
    std::unique_ptr<ServiceClient> client_;
    int accounts_ = 0;
};

void TestDevserverSockets::initTestCase() {
    // The lifetime of 3600 seconds is what the expiry window in roomSignalling() is built around;
    // change both together. If the start fails, Qt Test does not run the other tests.
    server_.setExtraArguments({QStringLiteral("--turn-secret"), kTurnSecret, QStringLiteral("--turn-ttl"),
                               QStringLiteral("3600"), QStringLiteral("--admin-secret"), kAdminSecret});
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    client_ = std::make_unique<ServiceClient>(server_);
}

void TestDevserverSockets::framesAreRelayedAndEchoed() {
    Fixture f = fixture();
    const QString m1 = orderedUuid(1);
    f.a1->send(frameText(m1, f.chat, f.aliceId, QStringLiteral("00112233")));
    // The sending device gets its own frame back with an empty Payload as the sign that it was
    // taken in. The account's other device counts as a receiver and gets the full frame, just as
    // bob does.
    QCOMPARE(f.a1->next(), frameText(m1, f.chat, f.aliceId, QString()));
    QCOMPARE(f.a2->next(), frameText(m1, f.chat, f.aliceId, QStringLiteral("00112233")));
    QCOMPARE(f.b1->next(), frameText(m1, f.chat, f.aliceId, QStringLiteral("00112233")));

    const QString m2 = orderedUuid(2);
    f.b1->send(frameText(m2, f.chat, f.bobId, QStringLiteral("aabb")));
    QCOMPARE(f.b1->next(), frameText(m2, f.chat, f.bobId, QString()));
    QCOMPARE(f.a1->next(), frameText(m2, f.chat, f.bobId, QStringLiteral("aabb")));
    QCOMPARE(f.a2->next(), frameText(m2, f.chat, f.bobId, QStringLiteral("aabb")));

    // No device gets a frame twice, and nobody outside the chat gets one.
    QVERIFY(f.a1->quietFor(200));
    // The 200 ms spent on a1 serve for all four sockets, so the other three are checked without
    // waiting again.
    QVERIFY(f.a2->quietFor(0));
    QVERIFY(f.b1->quietFor(0));
    QVERIFY(f.c1->quietFor(0));
    // Newest first here means the higher MessageUUID first, which relies on orderedUuid() giving
    // rising values for rising arguments.
    QCOMPARE(messageUuids(lastPage(f.bob, f.chat)), (QStringList{m2, m1}));
}

void TestDevserverSockets::payloadsAreRelayedVerbatim_data() {
    QTest::addColumn<QString>("payload");
    QTest::newRow("hexadecimal") << "00ff00ff";
    QTest::newRow("quotes and backslashes") << "say \"hi\" \\ bye";
    QTest::newRow("control characters") << "line\nbreak\ttab\x01";
    QTest::newRow("beyond ASCII") << QStringLiteral("caf\u00e9 \u20ac \U0001F600");
}

// These payloads need escaping, so the frame is built as a JSON object. The relayed frame is
// parsed before comparing, because one character may be written in several ways in JSON and only
// the decoded text has to match. The stored copy is checked as well as the live one.
void TestDevserverSockets::payloadsAreRelayedVerbatim() {
    QFETCH(QString, payload);
    Fixture f = fixture();
    const QString m = orderedUuid(5);
    f.a1->send(frameObject(m, f.chat, f.aliceId, payload));
    QVERIFY(f.a1->next());
    const auto relayed = f.b1->nextObject();
    QVERIFY(relayed);
    QCOMPARE(relayed->value(QStringLiteral("Payload")).toString(), payload);
    QCOMPARE(lastPage(f.bob, f.chat).first()[QStringLiteral("Payload")].toString(), payload);
}

void TestDevserverSockets::refusedFramesReachNobody_data() {
    // Most values name a branch in refusedFramesReachNobody(). The rows "not JSON" and "not an
    // object" match none of them, and their value is itself the text that is sent.
    QTest::addColumn<QString>("kind");
    QTest::newRow("another member's UserUUID") << "impersonation";
    QTest::newRow("a chat the account is not in") << "foreign chat";
    QTest::newRow("not JSON") << "{\"MessageUUID\":";
    QTest::newRow("not an object") << "[]";
    QTest::newRow("no Payload") << "no payload";
    QTest::newRow("MessageUUID not a UUID") << "bad uuid";
    QTest::newRow("empty Payload") << "empty payload";
    QTest::newRow("a bot action from a client") << "action";
    QTest::newRow("over the size limit") << "large";
}

void TestDevserverSockets::refusedFramesReachNobody() {
    QFETCH(QString, kind);
    Fixture f = fixture();
    // A chat that really exists but that alice is not in. The "foreign chat" row aims at it, so
    // that row is refused for lack of membership and not because the chat is unknown.
    const QString carolChat =
        client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), f.carol.token}})
            .json()[QStringLiteral("ChatUUID")]
            .toString();
    const QString m = orderedUuid(10);
    // Each branch spoils one thing and keeps the rest valid, so the refusal can be put down to
    // that one fault. In the "action" branch the inner quotes are escaped because frameText() does
    // not do it; otherwise the frame would fail as broken JSON. The "large" branch uses 70000
    // characters, while subscriberThatStopsReadingIsClosed() shows that payloads of 60000 pass.
    QString text;
    if (kind == u"impersonation")
        text = frameText(m, f.chat, f.bobId, QStringLiteral("00"));
    else if (kind == u"foreign chat")
        text = frameText(m, carolChat, f.aliceId, QStringLiteral("00"));
    else if (kind == u"no payload")
        text = compact(QJsonObject{{QStringLiteral("MessageUUID"), m},
                                   {QStringLiteral("ChatUUID"), f.chat},
                                   {QStringLiteral("UserUUID"), f.aliceId}});
    else if (kind == u"bad uuid")
        text = frameText(QStringLiteral("../../x"), f.chat, f.aliceId, QStringLiteral("00"));
    else if (kind == u"empty payload")
        text = frameText(m, f.chat, f.aliceId, QString());
    else if (kind == u"action")
        text = frameText(
            m, f.chat, f.aliceId,
            QStringLiteral(R"(ACTION:{\"Action\":\"DELETE\",\"MessageUUID\":\"x\",\"AvatarUUID\":\"\"})"));
    else if (kind == u"large")
        text = frameText(m, f.chat, f.aliceId, QString(70000, u'a'));
    else
        text = kind;

    f.a1->send(text);
    // The refusal comes back to the sender as an object with a non-empty Error text; it is not an
    // echo and the connection is not closed.
    const auto refusal = f.a1->nextObject();
    QVERIFY(refusal);
    QVERIFY2(!(*refusal)[QStringLiteral("Error")].toString().isEmpty(), qPrintable(compact(*refusal)));
    QVERIFY(f.a2->quietFor(200));
    QVERIFY(f.b1->quietFor(0));
    QVERIFY(f.c1->quietFor(0));

    // The sender's connection stays usable, and only the good frame was stored.
    const QString good = orderedUuid(11);
    f.a1->send(frameText(good, f.chat, f.aliceId, QStringLiteral("01")));
    QCOMPARE(f.a1->next(), frameText(good, f.chat, f.aliceId, QString()));
    QCOMPARE(messageUuids(lastPage(f.alice, f.chat)), QStringList{good});
    // carol reads her own chat here, as a member, so the empty page shows that nothing was stored
    // there, also in the row that aimed at it.
    QCOMPARE(lastPage(f.carol, carolChat), QJsonArray());
}

void TestDevserverSockets::acknowledgementsAndRepeatedFrames() {
    Fixture f = fixture();
    const QString m = orderedUuid(20);
    f.a1->send(frameText(m, f.chat, f.aliceId, QStringLiteral("beef")));
    QVERIFY(f.a1->next());
    QVERIFY(f.b1->next());

    // A frame with nothing but a MessageUUID is how a client acknowledges a message. It must bring
    // neither an echo nor an Error.
    f.b1->send(QStringLiteral(R"({"MessageUUID":"%1"})").arg(m));
    QVERIFY(f.b1->quietFor(200));
    QVERIFY(f.b1->isOpen());
    // The spy has to exist before ping() is called, or the answer could be missed. The pong shows
    // that the connection still works in both directions, which isOpen() alone would not prove.
    QSignalSpy pong(&f.b1->socket(), &QWebSocket::pong);
    f.b1->socket().ping();
    QVERIFY(pong.wait(5000));

    // A frame sent again after a lost echo is echoed again and relayed once only.
    f.a1->send(frameText(m, f.chat, f.aliceId, QStringLiteral("beef")));
    QCOMPARE(f.a1->next(), frameText(m, f.chat, f.aliceId, QString()));
    QVERIFY(f.b1->quietFor(200));
    // The same MessageUUID with other content is refused.
    f.a1->send(frameText(m, f.chat, f.aliceId, QStringLiteral("f00d")));
    QVERIFY(f.a1->nextObject()->contains(QStringLiteral("Error")));
    QVERIFY(f.b1->quietFor(200));
    // One stored frame with the first payload: the repeat added no second copy, and the refused
    // frame did not overwrite the first.
    const QJsonArray page = lastPage(f.alice, f.chat);
    QCOMPARE(page.size(), 1);
    QCOMPARE(page[0][QStringLiteral("Payload")].toString(), QStringLiteral("beef"));
}

void TestDevserverSockets::upgradesAreChecked_data() {
    // Placeholders are filled in by upgradesAreChecked(): %1 is a token nobody was given, %2 a new
    // UUID, %3 the token of a signed-in account outside the chat, %4 the chat of another account.
    // The rows tell apart an unknown account (401), a known one that may not enter (403) and a
    // missing or malformed value (400).
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::newRow("node, unknown token") << "/qo/node/ws?Token=%1&Device=%2" << 401;
    QTest::newRow("node, no Device") << "/qo/node/ws?Token=%3" << 400;
    QTest::newRow("room, unknown token") << "/qo/node/room/ws?Token=%1&ChatUUID=%2&UUID=%2" << 401;
    QTest::newRow("room, not a member") << "/qo/node/room/ws?Token=%3&ChatUUID=%4&UUID=%2" << 403;
    QTest::newRow("room, ChatUUID not a UUID") << "/qo/node/room/ws?Token=%3&ChatUUID=..&UUID=%2" << 400;
}

void TestDevserverSockets::upgradesAreChecked() {
    QFETCH(QString, path);
    QFETCH(int, status);
    const Account member = newAccount();
    const Account outsider = newAccount();
    const QString chat =
        client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), member.token}})
            .json()[QStringLiteral("ChatUUID")]
            .toString();
    // Plain replacement is used instead of arg(), since each row holds only some of the
    // placeholders. A placeholder that occurs twice gets the same value in both places, so in the
    // "room, unknown token" row ChatUUID and UUID are equal.
    const QString target = QString(path)
                               .replace(QStringLiteral("%1"), QString(64, u'1'))
                               .replace(QStringLiteral("%2"), newUuid())
                               .replace(QStringLiteral("%3"), outsider.token)
                               .replace(QStringLiteral("%4"), chat);
    // The upgrade is written by hand so that the status and body of the refusal can be read. The
    // same target is then tried with a real WebSocket client, which must fail to open.
    const QByteArray request =
        "GET " + target.toUtf8() +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const auto [code, body] = rawRequest(server_, server_.ports().api, request);
    QCOMPARE(code, status);
    QVERIFY(!body.isEmpty());

    SocketClient socket;
    QUrl url = QUrl::fromEncoded("wss://" + server_.apiHost().toUtf8() + target.toUtf8());
    QVERIFY(!socket.open(url, server_.sslConfiguration()));
}

void TestDevserverSockets::pagesComeNewestFirst() {
    Fixture f = fixture();
    // Holds the positions 0 to 119. After shuffling it gives the order of sending, while uuids
    // stays sorted, so uuids[0] is the oldest message and uuids[119] the newest.
    QList<int> order(120);
    std::iota(order.begin(), order.end(), 0);
    // Sent out of order: pages follow the MessageUUIDs, not the arrival.
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    QStringList uuids(120);
    for (int i = 0; i < 120; ++i)
        uuids[i] = orderedUuid(1000 + i);
    // The payload is the position as four hexadecimal digits: 119 is sent as "0077", which is the
    // value looked for in the member list below.
    for (int i : order)
        f.a1->send(
            frameText(uuids[i], f.chat, f.aliceId, QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0'))));
    // Waiting for all 120 echoes makes sure the service has handled every frame before a page is
    // asked for.
    for (int i = 0; i < 120; ++i)
        QVERIFY(f.a1->next());

    // From uuids[to - 1] down to uuids[from].
    const auto range = [&](int from, int to) {
        QStringList newestFirst = uuids.mid(from, to - from);
        std::reverse(newestFirst.begin(), newestFirst.end());
        return newestFirst;
    };
    // A page holds 50 messages, so of 120 the newest page is 119 down to 70.
    QCOMPARE(messageUuids(lastPage(f.bob, f.chat)), range(70, 120));
    const auto before = [&](const QString& uuid) {
        return messageUuids(
            client_
                ->verb(QStringLiteral("PrevPageMessages"), {{QStringLiteral("Token"), f.bob.token},
                                                            {QStringLiteral("ChatUUID"), f.chat},
                                                            {QStringLiteral("MessageUUID"), uuid}})
                .json()
                .array());
    };
    // The given MessageUUID is not part of the answer: before 70 come 69 down to 20, before 20
    // only the 20 that remain, and before 0 an empty list.
    QCOMPARE(before(uuids[70]), range(20, 70));
    QCOMPARE(before(uuids[20]), range(0, 20));
    QCOMPARE(before(uuids[0]), QStringList());

    const QJsonObject firstLast =
        client_
            ->verb(QStringLiteral("FirstLastPageMessages"),
                   {{QStringLiteral("Token"), f.bob.token}, {QStringLiteral("ChatUUID"), f.chat}})
            .json()
            .object();
    // The first page is the oldest 50, yet it too is listed newest first, from 49 down to 0.
    QCOMPARE(messageUuids(firstLast[QStringLiteral("First")].toArray()), range(0, 50));
    QCOMPARE(messageUuids(firstLast[QStringLiteral("Last")].toArray()), range(70, 120));

    // Per member the newest frame; bob has not written.
    const QJsonArray members =
        client_
            ->verb(QStringLiteral("ChatMembers"),
                   {{QStringLiteral("Token"), f.bob.token}, {QStringLiteral("ChatUUID"), f.chat}})
            .json()
            .array();
    QCOMPARE(members.size(), 2);
    // Compared as objects, so the order of the keys does not matter here.
    QCOMPARE(
        members[0].toObject(),
        QJsonDocument::fromJson(frameText(uuids[119], f.chat, f.aliceId, QStringLiteral("0077")).toUtf8())
            .object());
    QCOMPARE(members[1][QStringLiteral("Payload")].toString(), QString());
    QCOMPARE(members[1][QStringLiteral("UserUUID")].toString(), f.bobId);

    // A chat the account is not in is left out of the newest pages.
    const QJsonArray pages =
        client_
            ->postVerb(QStringLiteral("LastPageMessages"), {{QStringLiteral("Token"), f.carol.token}},
                       "[\"" + f.chat.toUtf8() + "\"]")
            .json()
            .array();
    QCOMPARE(pages, QJsonArray());
}

void TestDevserverSockets::botActions() {
    Fixture f = fixture();
    const QString target = orderedUuid(30);
    const QUrl url = ServiceClient::url(server_.apiHost(), QStringLiteral("/qo/admin/BotAction"), {});
    // The same body is posted with a wrong secret and with none. Both must end in 401, and the
    // quiet socket after them shows that no action was carried out.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("ChatUUID"), f.chat},
                                                      {QStringLiteral("Action"), QStringLiteral("DELETE")},
                                                      {QStringLiteral("MessageUUID"), target}})
                                .toJson(QJsonDocument::Compact);

    QCOMPARE(client_->post(url, body, {{"X-Admin-Secret", "wrong"}}).status, 401);
    QCOMPARE(client_->post(url, body).status, 401);
    QVERIFY(f.a1->quietFor(200));

    QString error;
    QVERIFY2(!server_.injectBotAction(f.chat, QStringLiteral("DELETE"), target, {}, &error).isEmpty(),
             qPrintable(error));
    const QString payload =
        QStringLiteral(R"(ACTION:{"Action":"DELETE","MessageUUID":"%1","AvatarUUID":""})").arg(target);
    // A client's own frame comes back to it with an empty Payload, but a bot frame was sent by
    // none of these devices, so all three get it in full. No message with the target's UUID was
    // ever sent in this chat; the action is passed on all the same.
    for (SocketClient* device : {f.a1.get(), f.a2.get(), f.b1.get()}) {
        const auto frame = device->nextObject();
        QVERIFY(frame);
        QCOMPARE((*frame)[QStringLiteral("ChatUUID")].toString(), f.chat);
        QCOMPARE((*frame)[QStringLiteral("Payload")].toString(), payload);
    }
    QVERIFY(f.c1->quietFor(0));
    // The action is also stored as a message of the chat, so a device that was offline finds it in
    // the newest page.
    QCOMPARE(lastPage(f.bob, f.chat).first()[QStringLiteral("Payload")].toString(), payload);

    // The same through the command line.
    QProcess command;
    // No message is named on the command line, and the payload still carries MessageUUID and
    // AvatarUUID, as empty strings. The loop above has already taken the DELETE frame from b1, so
    // the next one is the Hello.
    command.start(DevServerProcess::executable(),
                  {QStringLiteral("bot-action"), QStringLiteral("--data-dir"), server_.dataDir(),
                   QStringLiteral("--chat"), f.chat, QStringLiteral("--action"), QStringLiteral("Hello"),
                   QStringLiteral("--admin-secret"), kAdminSecret});
    QVERIFY(command.waitForFinished(20000));
    QCOMPARE(command.exitCode(), 0);
    QCOMPARE(f.b1->nextObject()->value(QStringLiteral("Payload")).toString(),
             QStringLiteral(R"(ACTION:{"Action":"Hello","MessageUUID":"","AvatarUUID":""})"));
}

void TestDevserverSockets::connectionFloods_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("openFileLimit");
    // Silent: plain TCP that never starts TLS. Trickling: TLS, then a request head a byte at a time.
    QTest::newRow("silent, from one address, left open") << "silent" << 1200 << 1 << 0;
    QTest::newRow("silent, from one address, closed soon") << "closed" << 1200 << 1 << 0;
    // With six addresses 300 connections make 50 for each, which is under the limit of 64 per
    // address, so that limit does not stop them. They are still more than 256 descriptors allow,
    // so the service has to cope by other means. The rows above with 1200 connections from one
    // address go far past 64.
    QTest::newRow("silent, from many addresses, few descriptors") << "silent" << 300 << 6 << 256;
    QTest::newRow("trickling, from many addresses, few descriptors") << "trickling" << 300 << 6 << 256;
}

void TestDevserverSockets::connectionFloods() {
    QFETCH(QString, kind);
    QFETCH(int, connections);
    QFETCH(int, addresses);
    QFETCH(int, openFileLimit);
    // The flood's own sockets need descriptors here too.
    rlimit files{};
    // Raises this process's soft limit as far as the hard limit allows. The flood of 1200 needs
    // 1400 with the 200 kept spare for everything else; if the hard limit is lower, the row is
    // skipped rather than failed.
    QVERIFY(getrlimit(RLIMIT_NOFILE, &files) == 0);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < rlim_t(connections + 200))
        QSKIP("the open file limit is too low for the flood");

    DevServerProcess server;
    server.setOpenFileLimit(openFileLimit);
    // Short time-outs, so that the waits below see the service give up within seconds: one second
    // to finish the TLS handshake and one and a half for a whole request head.
    server.setExtraArguments({QStringLiteral("--max-connections-per-address"), QStringLiteral("64"),
                              QStringLiteral("--handshake-timeout-ms"), QStringLiteral("1000"),
                              QStringLiteral("--request-head-timeout-ms"), QStringLiteral("1500")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const quint16 port = server.ports().api;

    std::vector<std::unique_ptr<QSslSocket>> flood;
    QTimer trickle;
    int trickled = 0;
    // 106 bytes without the blank line that would end a request head. The position wraps round
    // when the end is reached, and the joint makes no blank line either, so the request never
    // becomes complete. At one byte every 200 ms only about seven arrive within the 1.5 s
    // time-out.
    const QByteArray head = "GET /vesk.html HTTP/1.1\r\nHost: x\r\nX-Slow: " + QByteArray(64, 'a');
    // Plain sockets never become encrypted, so in the silent rows the timer runs without writing
    // anything. The flood is declared before the timer and so outlives it.
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        for (const auto& socket : flood)
            if (socket->isEncrypted())
                socket->write(head.mid(trickled % head.size(), 1));
        ++trickled;
    });
    for (int i = 0; i < connections; ++i) {
        auto socket = std::make_unique<QSslSocket>();
        QVERIFY(socket->bind(floodAddress(i % addresses)));
        if (kind == u"trickling") {
            socket->setSslConfiguration(server.sslConfiguration());
            socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        } else {
            socket->connectToHost(QHostAddress::LocalHost, port);
        }
        flood.push_back(std::move(socket));
    }
    trickle.start(200);
    // A socket that was connected and one that was turned away both pass; the point is only that
    // no attempt is still pending.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(flood.begin(), flood.end(),
                    [](const auto& s) { return s->state() != QAbstractSocket::ConnectingState; }),
        10000);
    if (kind == u"closed") {
        // 300 ms is well below the handshake time-out of 1000 ms, so here the clients leave first.
        // The emptied list makes the later check that all sockets are unconnected true at once.
        QTest::qWait(300);
        flood.clear();
    }

    // Others are answered while the flood goes on, before a client's 10 s time-out gives up on them.
    QElapsedTimer asked;
    asked.start();
    QCOMPARE(rawRequest(server, port, kPageRequest).first, 200);
    QCOMPARE_LT(asked.elapsed(), 10000);
    // The service lets go of what the flood holds...
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(flood.begin(), flood.end(),
                    [](const auto& s) { return s->state() == QAbstractSocket::UnconnectedState; }),
        30000);
    flood.clear();
    // ...and keeps accepting, from the flood's addresses too.
    for (int n = 0; n < addresses; ++n)
        QCOMPARE(rawRequest(server, port, kPageRequest, floodAddress(n)).first, 200);
    QVERIFY(server.isRunning());
}

void TestDevserverSockets::placesComeBackWhenSocketsClose() {
    DevServerProcess server;
    server.setExtraArguments({QStringLiteral("--max-connections-per-address"), QStringLiteral("3")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString token = server.signIn(QStringLiteral("often@example.org"));
    const QUrl url =
        wss(ServiceClient::url(server.apiHost(), QStringLiteral("/qo/node/ws"),
                               {{QStringLiteral("Token"), token}, {QStringLiteral("Device"), newUuid()}}));
    // Each socket and request hands its place back when it ends.
    for (int i = 0; i < 8; ++i) {
        SocketClient node;
        QVERIFY2(node.open(url, server.sslConfiguration()), qPrintable(QString::number(i)));
        node.socket().close();
        QTRY_VERIFY(!node.isOpen());
        QCOMPARE(rawRequest(server, server.ports().api, kPageRequest).first, 200);
    }
    // Three open sockets take every place of the address.
    std::vector<std::unique_ptr<SocketClient>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<SocketClient>());
        QVERIFY(open.back()->open(url, server.sslConfiguration()));
    }
    // The fourth connection gets no HTTP status at all, which rawRequest() reports as 0.
    QCOMPARE(rawRequest(server, server.ports().api, kPageRequest).first, 0);
    open.pop_back();
    // The service learns of the closed socket a little later, so the request is repeated until it
    // is answered.
    QTRY_COMPARE(rawRequest(server, server.ports().api, kPageRequest).first, 200);
}

void TestDevserverSockets::subscriberThatStopsReadingIsClosed() {
    DevServerProcess server;
    server.setExtraArguments({QStringLiteral("--max-socket-backlog-bytes"), QStringLiteral("2097152")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ServiceClient client(server);
    const QString alice = server.signIn(QStringLiteral("writer@example.org"));
    const QString bob = server.signIn(QStringLiteral("stalled@example.org"));
    const QJsonObject created =
        client.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), alice}}).json().object();
    const QString chat = created[QStringLiteral("ChatUUID")].toString();
    const QString aliceId = created[QStringLiteral("UserUUID")].toString();
    QCOMPARE(client
                 .verb(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), bob},
                                                    {QStringLiteral("ChatUUID"), chat},
                                                    {QStringLiteral("UserToken"), QString()}})
                 .status,
             200);
    // Each call makes a new Device, so bob's stalled connection and his reading one are two
    // devices of the same account.
    const auto nodeUrlOf = [&](const QString& token) {
        return ServiceClient::url(server.apiHost(), QStringLiteral("/qo/node/ws"),
                                  {{QStringLiteral("Token"), token}, {QStringLiteral("Device"), newUuid()}});
    };

    // Bob's stalled device: the upgrade by hand, then nothing read.
    QSslSocket stalled;
    // A bare TLS socket is used because QWebSocket would keep reading by itself.
    stalled.setSslConfiguration(server.sslConfiguration());
    stalled.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.ports().api);
    QVERIFY(stalled.waitForEncrypted(10000));
    // Without scheme and authority the URL is left as path and query, which is the form a request
    // line needs.
    stalled.write("GET " + nodeUrlOf(bob).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    // Ends at the blank line after the response head, or when nothing comes for ten seconds; in
    // that case the check below fails and prints what did arrive.
    while (!answer.contains("\r\n\r\n") && stalled.waitForReadyRead(10000))
        answer += stalled.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 101"), answer.constData());
    // With room for a single byte Qt stops taking data from the system, whose buffers then fill
    // up, and from there on the data piles up in the service.
    stalled.setReadBufferSize(1);

    SocketClient writer;
    QVERIFY(writer.open(wss(nodeUrlOf(alice)), server.sslConfiguration()));
    SocketClient reader;
    QVERIFY(reader.open(wss(nodeUrlOf(bob)), server.sslConfiguration()));
    // Far more than the stalled device and the system's socket buffers can hold between them.
    const QString payload(60000, u'a');
    // 500 frames of 60000 characters are 30 million bytes, against a permitted backlog of 2097152.
    constexpr int kFrames = 500;
    // Sent a few at a time, so that the reading device never falls behind.
    for (int i = 0; i < kFrames; ++i) {
        writer.send(frameText(orderedUuid(quint64(i) + 1), chat, aliceId, payload));
        // Reading starts with the ninth frame and then keeps pace, so at most nine frames are
        // under way, about 540000 bytes. That stays below the backlog limit, so the reading device
        // must not be closed, although it belongs to the same account as the stalled one.
        if (i >= 8) {
            const auto frame = reader.next(10000);
            QVERIFY2(frame && frame->size() > 60000, qPrintable(QString::number(i)));
        }
    }
    QVERIFY(reader.isOpen());
    // Zero lifts the buffer limit. What is still waiting has to be read before the socket can
    // report that the other side closed it.
    stalled.setReadBufferSize(0);
    qint64 received = 0;
    // The expression is evaluated again on each try: it first adds what has arrived, then looks at
    // the state.
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += stalled.readAll().size(), stalled.state() == QAbstractSocket::UnconnectedState), 20000);
    // Fewer bytes than the payloads alone add up to, so the service cut the connection off and did
    // not simply finish sending.
    QVERIFY(received < qint64(kFrames) * 60000);
}

void TestDevserverSockets::roomSignalling() {
    Fixture f = fixture();
    const QString u1 = newUuid();
    const QString u2 = newUuid();
    // A member is named by UserUUID and connection UUID together, so one account can be in the
    // room several times.
    const QString alice1 = f.aliceId + u':' + u1;
    const QString bob2 = f.bobId + u':' + u2;

    // Username is "expiry:UserUUID", and Credential is the Base64 HMAC-SHA1 of that text under the
    // TURN secret. With a lifetime of 3600 s the expiry may be up to 5 s above now + 3600 or just
    // under 100 s below it, which leaves time for a slow run. A failed check returns only from the
    // lambda, but the test still counts as failed.
    const auto checkCredentials = [](const QJsonObject& signal, const QString& user) {
        const QString username = signal[QStringLiteral("Username")].toString();
        const qint64 expiry = username.section(u':', 0, 0).toLongLong();
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY2(expiry > now + 3500 && expiry <= now + 3605, qPrintable(username));
        QCOMPARE(username.section(u':', 1), user);
        const QByteArray mac = QMessageAuthenticationCode::hash(username.toUtf8(), kTurnSecret.toUtf8(),
                                                                QCryptographicHash::Sha1);
        QCOMPARE(signal[QStringLiteral("Credential")].toString(), QString::fromLatin1(mac.toBase64()));
    };

    auto aliceRoom = connectRoom(f.alice, f.chat, u1);
    QVERIFY(aliceRoom);
    const QJsonObject empty = *aliceRoom->nextObject();
    // Kind 1 goes to the one who enters and lists those already there, without the newcomer. Kind
    // 2 tells those already there who has come.
    QCOMPARE(empty[QStringLiteral("Kind")].toInt(), 1);
    QCOMPARE(empty[QStringLiteral("MemberList")].toArray(), QJsonArray());
    checkCredentials(empty, f.aliceId);

    auto bobRoom = connectRoom(f.bob, f.chat, u2);
    QVERIFY(bobRoom);
    const QJsonObject list = *bobRoom->nextObject();
    QCOMPARE(list[QStringLiteral("Kind")].toInt(), 1);
    QCOMPARE(list[QStringLiteral("MemberList")].toArray(), QJsonArray{alice1});
    checkCredentials(list, f.bobId);
    const QJsonObject joined = *aliceRoom->nextObject();
    QCOMPARE(joined[QStringLiteral("Kind")].toInt(), 2);
    QCOMPARE(joined[QStringLiteral("Member")].toString(), bob2);
    // The notice of a newcomer brings credentials too, made out to the one who receives it and not
    // to the one who joined.
    checkCredentials(joined, f.aliceId);

    // An offer goes to the named member only, with Member set to the sender.
    bobRoom->send(QStringLiteral(R"({"Kind":3,"Member":"%1","Payload":"c0ffee"})").arg(alice1));
    QCOMPARE(aliceRoom->next(), QStringLiteral(R"({"Kind":3,"Member":"%1","Payload":"c0ffee"})").arg(bob2));
    QVERIFY(bobRoom->quietFor(200));

    // A second meeting page of alice's is a member of its own.
    const QString u3 = newUuid();
    auto aliceRoom2 = connectRoom(f.alice, f.chat, u3);
    QVERIFY(aliceRoom2);
    QCOMPARE(aliceRoom2->nextObject()->value(QStringLiteral("MemberList")).toArray(),
             (QJsonArray{alice1, bob2}));
    QCOMPARE(aliceRoom->nextObject()->value(QStringLiteral("Member")).toString(), f.aliceId + u':' + u3);
    QCOMPARE(bobRoom->nextObject()->value(QStringLiteral("Member")).toString(), f.aliceId + u':' + u3);
    // Both of alice's pages have the same UserUUID, so this reaches the right one only if the
    // service goes by the whole name, connection UUID included.
    bobRoom->send(QStringLiteral(R"({"Kind":5,"Member":"%1:%2","Payload":"01"})").arg(f.aliceId, u3));
    QCOMPARE(aliceRoom2->nextObject()->value(QStringLiteral("Member")).toString(), bob2);
    QVERIFY(aliceRoom->quietFor(200));

    // Signals to nobody, or of the service's own kinds, are refused to the sender alone.
    bobRoom->send(QStringLiteral(R"({"Kind":4,"Member":"%1:%2","Payload":"01"})").arg(f.aliceId, newUuid()));
    QVERIFY(bobRoom->nextObject()->contains(QStringLiteral("Error")));
    bobRoom->send(QStringLiteral(R"({"Kind":1,"MemberList":[]})"));
    QVERIFY(bobRoom->nextObject()->contains(QStringLiteral("Error")));
    QVERIFY(aliceRoom->quietFor(200));
    QVERIFY(aliceRoom2->quietFor(0));

    // The same connection UUID twice, and an account outside the chat, are refused.
    QVERIFY(!connectRoom(f.bob, f.chat, u2));
    QVERIFY(!connectRoom(f.carol, f.chat, newUuid()));

    // Whoever leaves is gone from the next member list.
    aliceRoom.reset();
    QTest::qWait(200);
    // bob enters once more under a new UUID, so his first connection is listed as another member,
    // while alice1 is gone.
    auto later = connectRoom(f.bob, f.chat, newUuid());
    QCOMPARE(later->nextObject()->value(QStringLiteral("MemberList")).toArray(),
             (QJsonArray{bob2, f.aliceId + u':' + u3}));
}

void TestDevserverSockets::turnCredentialsWorkWithTheRelay() {
    const QString turnserver = QStandardPaths::findExecutable(QStringLiteral("turnserver"));
    const QString uclient = QStandardPaths::findExecutable(QStringLiteral("turnutils_uclient"));
    if (turnserver.isEmpty() || uclient.isEmpty())
        QSKIP("coturn is not installed");
    Fixture f = fixture();
    auto room = connectRoom(f.alice, f.chat, newUuid());
    QVERIFY(room);
    const QJsonObject signal = *room->nextObject();

    // Listening without a port number makes the system pick a free one, which is then released for
    // the relay to use.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QString port = QString::number(probe.serverPort());
    probe.close();
    // Declared before the relay, so the directory with its files is removed only after the relay
    // process is gone.
    QTemporaryDir dir;
    QProcess relay;
    relay.setProcessChannelMode(QProcess::MergedChannels);
    // With --use-auth-secret the relay keeps no list of users and works out the credential from
    // the user name and the shared secret. Loopback peers must be allowed, since both ends of the
    // test traffic are on 127.0.0.1.
    relay.start(turnserver,
                {QStringLiteral("-n"), QStringLiteral("--listening-ip=127.0.0.1"),
                 QStringLiteral("--relay-ip=127.0.0.1"), QStringLiteral("--listening-port=") + port,
                 QStringLiteral("--use-auth-secret"), QStringLiteral("--static-auth-secret=") + kTurnSecret,
                 QStringLiteral("--realm=vesk.test"), QStringLiteral("--no-tls"), QStringLiteral("--no-dtls"),
                 QStringLiteral("--no-cli"), QStringLiteral("--allow-loopback-peers"),
                 QStringLiteral("--min-port=50400"), QStringLiteral("--max-port=50499"),
                 QStringLiteral("--pidfile=") + dir.filePath(QStringLiteral("turn.pid")),
                 QStringLiteral("--userdb=") + dir.filePath(QStringLiteral("turn.db"))});
    QVERIFY(relay.waitForStarted());
    // waitForStarted() tells only that the process runs, not that it is listening yet.
    QTest::qWait(500);

    // Returns the client's whole output, as success and refusal are told apart by its text.
    const auto allocate = [&](const QString& credential) {
        QProcess client;
        client.setProcessChannelMode(QProcess::MergedChannels);
        client.start(uclient,
                     {QStringLiteral("-y"), QStringLiteral("-n"), QStringLiteral("2"), QStringLiteral("-p"),
                      port, QStringLiteral("-u"), signal[QStringLiteral("Username")].toString(),
                      QStringLiteral("-w"), credential, QStringLiteral("127.0.0.1")});
        client.waitForFinished(20000);
        return client.readAll();
    };
    const QByteArray accepted = allocate(signal[QStringLiteral("Credential")].toString());
    // The user name is the same as in the accepted run, so only the credential can be the reason
    // for the refusal.
    const QByteArray refused = allocate(QStringLiteral("bm90IHRoZSBjcmVkZW50aWFs"));
    // The relay is stopped before the results are checked, because a failed check leaves the
    // function at once.
    relay.terminate();
    relay.waitForFinished(5000);
    QVERIFY2(accepted.contains("Total lost packets 0"), accepted.right(2000).constData());
    QVERIFY2(refused.contains("Cannot complete Allocation"), refused.right(2000).constData());
}

// The sockets, timers and processes need an event loop but no display, so the core application is
// enough.
QTEST_GUILESS_MAIN(TestDevserverSockets)
#include "tst_devserver_sockets.moc"
