// The API verbs of the local chat service over real TLS: sign-in, tokens, chats and members,
// bad input, and the report endpoint.
#include "devserver/service_client.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

using namespace vesk::testing;

using Query = QList<QPair<QString, QString>>;

class TestDevserverApi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void signInGivesAWorkingToken();
    void signInRefusals_data();
    void signInRefusals();
    void wrongGuessesUseUpTheCode();
    void noCodeDomain_data();
    void noCodeDomain();
    void implausibleAddressGetsNoCode_data();
    void implausibleAddressGetsNoCode();

    void everyVerbChecksTheToken_data();
    void everyVerbChecksTheToken();
    void unknownVerbsAndMethods();
    void time();

    void chatsAndMembers();
    void leaveOtherChatsKeepsTheListedOnes();
    void badInputIsRefusedAndChangesNothing_data();
    void badInputIsRefusedAndChangesNothing();
    void updatePushToken();
    void report();

private:
    Account newAccount() {
        Account account{QStringLiteral("user%1@example.org").arg(++accounts_), {}};
        QString error;
        account.token = server_.signIn(account.email, &error);
        if (account.token.isEmpty())
            qFatal("sign-in failed: %s", qPrintable(error));
        return account;
    }
    QString sendCode(const QString& email) {
        const HttpReply reply =
            client_->verb(QStringLiteral("SigninSendCode"), {{QStringLiteral("Email"), email}});
        return reply.status == 200 ? QString::fromUtf8(reply.body) : QString();
    }
    HttpReply signin(const QString& email, const QString& code, const QString& codeToken) {
        return client_->verb(QStringLiteral("Signin"), {{QStringLiteral("Email"), email},
                                                        {QStringLiteral("Code"), code},
                                                        {QStringLiteral("CodeToken"), codeToken}});
    }
    QJsonObject createChat(const Account& account) {
        return client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), account.token}})
            .json()
            .object();
    }
    QStringList chatList(const Account& account) {
        QStringList chats;
        const QJsonArray array =
            client_->verb(QStringLiteral("GetChatUUIDList"), {{QStringLiteral("Token"), account.token}})
                .json()
                .array();
        for (const QJsonValue& value : array)
            chats << value.toString();
        return chats;
    }

    DevServerProcess server_;
    std::unique_ptr<ServiceClient> client_;
    int accounts_ = 0;
};

void TestDevserverApi::initTestCase() {
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    client_ = std::make_unique<ServiceClient>(server_);
}

void TestDevserverApi::signInGivesAWorkingToken() {
    // "+" and "@" must survive the form encoding of the query.
    const QString email = QStringLiteral("alice+chat@example.org");
    const QString codeToken = sendCode(email);
    QVERIFY(!codeToken.isEmpty());
    const QString code = server_.latestCode(email);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch(), qPrintable(code));

    const HttpReply first = signin(email, code, codeToken);
    QCOMPARE(first.status, 200);
    const QString token = QString::fromUtf8(first.body);
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch(), qPrintable(token));
    QCOMPARE(client_->verb(QStringLiteral("Auth"), {{QStringLiteral("Token"), token}}).status, 200);

    // A second device of the same address gets its own token to the same account.
    const Account firstDevice{email, token};
    const QString chat = createChat(firstDevice)[QStringLiteral("ChatUUID")].toString();
    const QString secondToken = server_.signIn(email);
    QVERIFY(!secondToken.isEmpty());
    QVERIFY(secondToken != token);
    QCOMPARE(chatList(Account{email, secondToken}), QStringList{chat});
}

void TestDevserverApi::signInRefusals_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("wrong code") << "code";
    QTest::newRow("unknown code token") << "codeToken";
    QTest::newRow("another address") << "email";
    QTest::newRow("empty code outside the no-code domain") << "emptyCode";
    QTest::newRow("code already used") << "reuse";
}

void TestDevserverApi::signInRefusals() {
    QFETCH(QString, change);
    QString email = QStringLiteral("refused-%1@example.org").arg(QTest::currentDataTag()).replace(u' ', u'-');
    QString codeToken = sendCode(email);
    QString code = server_.latestCode(email);
    QVERIFY(!code.isEmpty());
    if (change == u"code")
        code = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
    else if (change == u"codeToken")
        codeToken = QString(64, u'a');
    else if (change == u"email")
        email = QStringLiteral("someone-else@example.org");
    else if (change == u"emptyCode")
        code.clear();
    else if (change == u"reuse")
        QCOMPARE(signin(email, code, codeToken).status, 200);

    const HttpReply reply = signin(email, code, codeToken);
    QCOMPARE(reply.status, 401);
    QVERIFY(!reply.body.isEmpty());
}

void TestDevserverApi::wrongGuessesUseUpTheCode() {
    const QString email = QStringLiteral("guesser@example.org");
    const QString codeToken = sendCode(email);
    const QString code = server_.latestCode(email);
    const QString wrong = code == u"000000" ? QStringLiteral("000001") : QStringLiteral("000000");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(signin(email, wrong, codeToken).status, 401);
    QCOMPARE(signin(email, code, codeToken).status, 401);
}

void TestDevserverApi::noCodeDomain_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("status");
    QTest::newRow("the domain") << "anon@vesk.test" << 200;
    QTest::newRow("the domain in capitals") << "anon@VESK.TEST" << 401;
    QTest::newRow("a longer domain") << "anon@notvesk.test" << 401;
    QTest::newRow("the domain inside another") << "anon@vesk.test.example.org" << 401;
}

void TestDevserverApi::noCodeDomain() {
    QFETCH(QString, email);
    QFETCH(int, status);
    const QString codeToken = sendCode(email);
    QVERIFY(!codeToken.isEmpty());
    QCOMPARE(signin(email, QString(), codeToken).status, status);
}

void TestDevserverApi::implausibleAddressGetsNoCode_data() {
    QTest::addColumn<QString>("email");
    QTest::newRow("empty") << "";
    QTest::newRow("no @") << "nobody.example.org";
    QTest::newRow("nothing after @") << "nobody@";
    QTest::newRow("a space") << "no body@example.org";
    // A line break would forge a second line in the code file.
    QTest::newRow("a line break") << "a@example.org\nb@example.org";
}

void TestDevserverApi::implausibleAddressGetsNoCode() {
    QFETCH(QString, email);
    QFile codes(server_.codesPath());
    const qint64 before = codes.exists() ? codes.size() : 0;
    const HttpReply reply =
        client_->verb(QStringLiteral("SigninSendCode"), {{QStringLiteral("Email"), email}});
    QCOMPARE(reply.status, 400);
    QCOMPARE(codes.exists() ? codes.size() : 0, before);
}

void TestDevserverApi::everyVerbChecksTheToken_data() {
    QTest::addColumn<QString>("verb");
    QTest::addColumn<bool>("post");
    QTest::addColumn<QString>("token");
    const QList<QPair<const char*, bool>> verbs = {
        {"Auth", false},
        {"Time", false},
        {"LastPageMessages", true},
        {"PrevPageMessages", false},
        {"FirstLastPageMessages", false},
        {"GetChat", false},
        {"GetChatUUIDList", false},
        {"ChatMembers", false},
        {"CreateChat", false},
        {"JoinChat", false},
        {"LeaveChat", false},
        {"LeaveOtherChats", true},
        {"UpdatePushToken", false},
    };
    for (const auto& [verb, post] : verbs) {
        QTest::addRow("%s without a token", verb) << verb << post << QString();
        QTest::addRow("%s with an unknown token", verb) << verb << post << QString(64, u'0');
        QTest::addRow("%s with a non-hex token", verb) << verb << post << QStringLiteral("../../etc/passwd");
    }
}

void TestDevserverApi::everyVerbChecksTheToken() {
    QFETCH(QString, verb);
    QFETCH(bool, post);
    QFETCH(QString, token);
    Query query;
    if (!token.isEmpty())
        query.append({QStringLiteral("Token"), token});
    const QString chat = QUuid::createUuid().toString(QUuid::WithoutBraces);
    query.append({QStringLiteral("ChatUUID"), chat});
    const HttpReply reply = post ? client_->postVerb(verb, query, "[]") : client_->verb(verb, query);
    QCOMPARE(reply.status, 401);
    QCOMPARE(reply.body, QByteArray("Unknown or missing token"));
}

void TestDevserverApi::unknownVerbsAndMethods() {
    const Account account = newAccount();
    const HttpReply unknown =
        client_->verb(QStringLiteral("DropAllTables"), {{QStringLiteral("Token"), account.token}});
    QCOMPARE(unknown.status, 404);
    QVERIFY(unknown.body.contains("Unknown verb"));
    QCOMPARE(
        client_->verb(QStringLiteral("LastPageMessages"), {{QStringLiteral("Token"), account.token}}).status,
        405);
    QCOMPARE(client_->postVerb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), account.token}}, "[]")
                 .status,
             405);
    QCOMPARE(chatList(account), QStringList());
}

void TestDevserverApi::time() {
    const Account account = newAccount();
    const HttpReply reply = client_->verb(QStringLiteral("Time"), {{QStringLiteral("Token"), account.token}});
    QCOMPARE(reply.status, 200);
    bool ok = false;
    const qint64 serverTime = reply.body.toLongLong(&ok);
    QVERIFY2(ok, reply.body.constData());
    QVERIFY(qAbs(serverTime - QDateTime::currentSecsSinceEpoch()) <= 5);
}

void TestDevserverApi::chatsAndMembers() {
    const Account alice = newAccount();
    const Account bob = newAccount();
    const QJsonObject created = createChat(alice);
    const QString chat = created[QStringLiteral("ChatUUID")].toString();
    const QString aliceId = created[QStringLiteral("UserUUID")].toString();
    QVERIFY(!QUuid::fromString(chat).isNull());
    QVERIFY(!QUuid::fromString(aliceId).isNull());

    const auto getChat = [&](const Account& account) {
        return client_->verb(QStringLiteral("GetChat"),
                             {{QStringLiteral("Token"), account.token}, {QStringLiteral("ChatUUID"), chat}});
    };
    QCOMPARE(getChat(alice).json().object(), created);
    QCOMPARE(getChat(bob).status, 403);

    const auto join = [&](const Account& account, const QString& chatUuid) {
        return client_->verb(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), account.token},
                                                          {QStringLiteral("ChatUUID"), chatUuid},
                                                          {QStringLiteral("UserToken"), QString()}});
    };
    const HttpReply joined = join(bob, chat);
    QCOMPARE(joined.status, 200);
    const QString bobId = joined.json()[QStringLiteral("UserUUID")].toString();
    QCOMPARE(joined.json()[QStringLiteral("ChatUUID")].toString(), chat);
    QVERIFY(!QUuid::fromString(bobId).isNull());
    QVERIFY(bobId != aliceId);
    // Joining again, say from another device, keeps the identity.
    QCOMPARE(join(bob, chat).json()[QStringLiteral("UserUUID")].toString(), bobId);
    QCOMPARE(join(bob, QUuid::createUuid().toString(QUuid::WithoutBraces)).status, 404);
    QCOMPARE(chatList(bob), QStringList{chat});

    const auto members = [&] {
        return client_
            ->verb(QStringLiteral("ChatMembers"),
                   {{QStringLiteral("Token"), alice.token}, {QStringLiteral("ChatUUID"), chat}})
            .json()
            .array();
    };
    const QJsonArray both = members();
    QCOMPARE(both.size(), 2);
    QCOMPARE(both[0][QStringLiteral("UserUUID")].toString(), aliceId);
    QCOMPARE(both[1][QStringLiteral("UserUUID")].toString(), bobId);
    for (const QJsonValue& member : both) {
        QCOMPARE(member[QStringLiteral("ChatUUID")].toString(), chat);
        QCOMPARE(member[QStringLiteral("Payload")].toString(), QString());
    }

    QCOMPARE(client_
                 ->verb(QStringLiteral("LeaveChat"),
                        {{QStringLiteral("Token"), bob.token}, {QStringLiteral("ChatUUID"), chat}})
                 .status,
             200);
    QCOMPARE(getChat(bob).status, 403);
    QCOMPARE(chatList(bob), QStringList());
    QCOMPARE(members().size(), 1);
}

void TestDevserverApi::leaveOtherChatsKeepsTheListedOnes() {
    const Account account = newAccount();
    const QString kept = createChat(account)[QStringLiteral("ChatUUID")].toString();
    createChat(account);
    createChat(account);
    const QByteArray body = "[\"" + kept.toUtf8() + "\"]";
    QCOMPARE(
        client_->postVerb(QStringLiteral("LeaveOtherChats"), {{QStringLiteral("Token"), account.token}}, body)
            .status,
        200);
    QCOMPARE(chatList(account), QStringList{kept});
}

void TestDevserverApi::badInputIsRefusedAndChangesNothing_data() {
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    const QByteArray none;
    QTest::newRow("missing ChatUUID") << "GetChat" << QString() << none << 400;
    QTest::newRow("ChatUUID ..") << "GetChat"
                                 << ".." << none << 400;
    QTest::newRow("ChatUUID with a path") << "FirstLastPageMessages"
                                          << "../../devserver.db" << none << 400;
    QTest::newRow("ChatUUID of version 9") << "JoinChat"
                                           << "00000000-0000-9000-8000-000000000000" << none << 400;
    QTest::newRow("ChatUUID with SQL") << "ChatMembers"
                                       << "x' or '1'='1" << none << 400;
    QTest::newRow("LeaveChat of a non-UUID") << "LeaveChat"
                                             << "*" << none << 400;
    QTest::newRow("body not JSON") << "LeaveOtherChats" << QString() << QByteArray("[\"") << 400;
    QTest::newRow("body an object") << "LeaveOtherChats" << QString() << QByteArray("{}") << 400;
    QTest::newRow("body of numbers") << "LeaveOtherChats" << QString() << QByteArray("[1]") << 400;
    QTest::newRow("body of non-UUIDs") << "LastPageMessages" << QString() << QByteArray("[\"..\"]") << 400;
    QTest::newRow("body too large") << "LeaveOtherChats" << QString() << QByteArray(1024 * 1024 + 1, ' ')
                                    << 413;
}

void TestDevserverApi::badInputIsRefusedAndChangesNothing() {
    QFETCH(QString, verb);
    QFETCH(QString, chat);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const Account account = newAccount();
    const QString own = createChat(account)[QStringLiteral("ChatUUID")].toString();
    Query query{{QStringLiteral("Token"), account.token}};
    if (!chat.isNull())
        query.append({QStringLiteral("ChatUUID"), chat});
    const HttpReply reply = body.isNull() ? client_->verb(verb, query) : client_->postVerb(verb, query, body);
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.body.isEmpty());
    // Nothing changed, and the service still answers.
    QCOMPARE(chatList(account), QStringList{own});
}

void TestDevserverApi::updatePushToken() {
    const Account account = newAccount();
    const QString device = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QCOMPARE(
        client_
            ->verb(QStringLiteral("UpdatePushToken"), {{QStringLiteral("Token"), account.token},
                                                       {QStringLiteral("Device"), device},
                                                       {QStringLiteral("APNToken"), QStringLiteral("abc")}})
            .status,
        200);
    QCOMPARE(client_
                 ->verb(QStringLiteral("UpdatePushToken"),
                        {{QStringLiteral("Token"), account.token}, {QStringLiteral("Device"), device}})
                 .status,
             400);
}

void TestDevserverApi::report() {
    const QString message = QStringLiteral(R"({"Kind":"text","Text":"spam & more, 100%"})");
    const auto report = [&](const Query& query, const QString& path = QStringLiteral("/qo/report")) {
        return client_->get(ServiceClient::url(server_.reportHost(), path, query)).status;
    };
    QCOMPARE(report({{QStringLiteral("message"), message},
                     {QStringLiteral("kind"), QStringLiteral("Scam or spam")}}),
             200);
    // A long message in a script beyond ASCII makes a long query.
    const QString longMessage =
        QStringLiteral(R"({"Kind":"text","Text":"%1"})").arg(QString(8000, QChar(0x6c49)));
    QCOMPARE(
        report({{QStringLiteral("message"), longMessage}, {QStringLiteral("kind"), QStringLiteral("Other")}}),
        200);
    QCOMPARE(report({{QStringLiteral("message"), message}}), 400);
    QCOMPARE(report({{QStringLiteral("message"), message}, {QStringLiteral("kind"), QStringLiteral("Other")}},
                    QStringLiteral("/qo/elsewhere")),
             404);
}

QTEST_GUILESS_MAIN(TestDevserverApi)
#include "tst_devserver_api.moc"
