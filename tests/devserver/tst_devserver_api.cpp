// The API verbs of the local chat service over real TLS: sign-in, tokens, chats and members,
// bad input, and the report endpoint.
#include "devserver/service_client.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTest>

using namespace vesk::testing;

using Query = QList<QPair<QString, QString>>;

namespace {

// A random UUID in the 36-character hyphenated form, used below as a fresh message id.
QString newUuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

// One server and one client, started in `initTestCase()`, serve most tests. These stay apart by
// signing in with addresses of their own, mostly through `newAccount()`, so what one test creates
// doesn't show up in another's chat list. Tests that need special command-line options start a
// second `DevServerProcess` locally and leave the shared one alone.
class TestDevserverApi : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots and skips them if it fails, so they may take
    // `client_` as set.
    void initTestCase();

    void signInGivesAWorkingToken();
    // A slot ending in `_data` fills the table for the slot of the same name, which then runs once
    // per row and reads its columns with `QFETCH`. Column names and types must match between the
    // two.
    void signInRefusals_data();
    void signInRefusals();
    void wrongGuessesUseUpTheCode();
    void noCodeDomain_data();
    void noCodeDomain();
    void implausibleAddressGetsNoCode_data();
    void implausibleAddressGetsNoCode();
    void signInLimits_data();
    void signInLimits();
    void tokensExpire();

    void everyVerbChecksTheToken_data();
    void everyVerbChecksTheToken();
    void unknownVerbsAndMethods();
    void time();

    void chatsAndMembers();
    void leaveOtherChatsKeepsTheListedOnes();
    void badInputIsRefusedAndChangesNothing_data();
    void badInputIsRefusedAndChangesNothing();
    void hostileBodiesAreRefused_data();
    void hostileBodiesAreRefused();
    void repeatedChatsAreAnsweredOnce();
    void lastPagesReplyIsCapped();
    void updatePushToken();
    void report();
    void outsideValuesStayOnTheirLogLine();

private:
    Account newAccount() {
        Account account{QStringLiteral("user%1@example.org").arg(++accounts_), {}};
        QString error;
        account.token = server_.signIn(account.email, &error);
        // `QVERIFY` can't be used in a function that returns a value, and going on without a token
        // would only produce misleading failures later, so the run is aborted.
        if (account.token.isEmpty())
            qFatal("sign-in failed: %s", qPrintable(error));
        return account;
    }
    // Returns the code token from the reply body, not the code; the code itself is read through
    // `server_.latestCode()`. An empty string means that the request was refused.
    QString sendCode(const QString& email) {
        const HttpReply reply =
            client_->verb(QStringLiteral("SigninSendCode"), {{QStringLiteral("Email"), email}});
        return reply.status == 200 ? QString::fromUtf8(reply.body) : QString();
    }
    // Takes all three values as they are, so that tests can pass a wrong or empty one and look at
    // the refusal.
    HttpReply signin(const QString& email, const QString& code, const QString& codeToken) {
        return client_->verb(QStringLiteral("Signin"), {{QStringLiteral("Email"), email},
                                                        {QStringLiteral("Code"), code},
                                                        {QStringLiteral("CodeToken"), codeToken}});
    }
    // The reply object carries the new chat's `ChatUUID` and the creator's `UserUUID` in it. An
    // error reply gives an empty object.
    QJsonObject createChat(const Account& account) {
        return client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), account.token}})
            .json()
            .object();
    }
    // An error reply isn't a JSON array and also comes out as an empty list.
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

    // Declared before `client_` so that it is destroyed after it, since the client refers to it.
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
    // The code is read after `sendCode()` has returned, when the service has already answered the
    // request for it.
    const QString code = server_.latestCode(email);
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch(), qPrintable(code));

    const HttpReply first = signin(email, code, codeToken);
    QCOMPARE(first.status, 200);
    const QString token = QString::fromUtf8(first.body);
    // 64 lower-case hex digits. The made-up tokens in other tests copy this length so that they
    // look real.
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(token).hasMatch(), qPrintable(token));
    QCOMPARE(client_->verb(QStringLiteral("Auth"), {{QStringLiteral("Token"), token}}).status, 200);

    // A second device of the same address gets its own token to the same account.
    const Account firstDevice{email, token};
    // The chat is made with the first token and looked up with the second. Finding it there proves
    // that both belong to one account.
    const QString chat = createChat(firstDevice)[QStringLiteral("ChatUUID")].toString();
    const QString secondToken = server_.signIn(email);
    QVERIFY(!secondToken.isEmpty());
    QVERIFY(secondToken != token);
    QCOMPARE(chatList(Account{email, secondToken}), QStringList{chat});
}

// Each row names the one thing that is changed in an otherwise valid sign-in.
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
    // Adding 1 always gives a different code, and the modulo and padding keep it at six digits:
    // 000041 becomes 000042, and 999999 becomes 000000.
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
    // The guess has to differ from the real code, which could itself be 000000.
    const QString wrong = code == u"000000" ? QStringLiteral("000001") : QStringLiteral("000000");
    for (int i = 0; i < 5; ++i)
        QCOMPARE(signin(email, wrong, codeToken).status, 401);
    // After five wrong guesses even the right code is refused. The answer is the same 401 as for a
    // wrong guess, not the 429 of the limits tested in `signInLimits()`.
    QCOMPARE(signin(email, code, codeToken).status, 401);
}

// The last three rows are near misses of the accepted domain: another letter case, a longer name
// that ends in it, and a longer name that starts with it.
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
    // A code token is handed out in the refused rows as well, so the difference shows up at
    // `Signin`, where the code is left empty.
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
    // The size of the code file shows whether a code was written. A file that doesn't exist yet
    // counts as 0 bytes, so the test doesn't depend on an earlier one having asked for a code.
    const qint64 before = codes.exists() ? codes.size() : 0;
    const HttpReply reply =
        client_->verb(QStringLiteral("SigninSendCode"), {{QStringLiteral("Email"), email}});
    QCOMPARE(reply.status, 400);
    QCOMPARE(codes.exists() ? codes.size() : 0, before);
}

// Each row gives the server its limits, uses up some of them with the `wrongBefore` addresses, and
// states what the last try gets. Each entry there costs one code and one guess.
void TestDevserverApi::signInLimits_data() {
    QTest::addColumn<QStringList>("limits");
    // Before the last try, each of these addresses asks for a code and guesses it wrong once.
    QTest::addColumn<QStringList>("wrongBefore");
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("codeStatus");
    // 0 stands for no sign-in at all, in rows where the code is already refused.
    QTest::addColumn<int>("signinStatus");
    const QString v = QStringLiteral("victim@example.org");
    const QStringList others{"a@example.org", "b@example.org", "c@example.org"};
    // Three rounds and the last try make four codes and four guesses, exactly the limit, so this
    // row fails if the service refuses one too early.
    QTest::newRow("within every limit") << QStringList{"--codes-per-email", "4", "--guesses-per-email", "4"}
                                        << QStringList{v, v, v} << v << 200 << 200;
    // Two codes are spent beforehand, so the third request for the same address is refused.
    QTest::newRow("codes per e-mail address")
        << QStringList{"--codes-per-email", "2"} << QStringList{v, v} << v << 429 << 0;
    // The same two codes are spent, but the last try is for another address, which has a count of
    // its own.
    QTest::newRow("codes per e-mail address leave other addresses")
        << QStringList{"--codes-per-email", "2"} << QStringList{v, v} << "w@example.org" << 200 << 200;
    // Three different addresses use up the three codes allowed to the asking client, so the fourth
    // is refused although the victim's address hasn't asked before.
    QTest::newRow("codes per asking address")
        << QStringList{"--codes-per-address", "3"} << others << v << 429 << 0;
    // New code tokens bring no new guesses.
    QTest::newRow("guesses per e-mail address over new codes")
        << QStringList{"--guesses-per-email", "3"} << QStringList{v, v, v} << v << 200 << 429;
    // One wrong guess on each of three addresses reaches the limit of the asking client. The
    // victim still gets a code, but using it is refused even though it is right.
    QTest::newRow("guesses per asking address over many e-mail addresses")
        << QStringList{"--guesses-per-address", "3"} << others << v << 200 << 429;
}

void TestDevserverApi::signInLimits() {
    QFETCH(QStringList, limits);
    QFETCH(QStringList, wrongBefore);
    QFETCH(QString, email);
    QFETCH(int, codeStatus);
    QFETCH(int, signinStatus);
    // A new server for each row, so that counts from one row don't carry over to the next.
    DevServerProcess server;
    server.setExtraArguments(limits);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ServiceClient client(server);
    // These two lambdas hide the member functions of the same names, which would talk to the
    // shared server.
    const auto sendCode = [&](const QString& address) {
        return client.verb(QStringLiteral("SigninSendCode"), {{QStringLiteral("Email"), address}});
    };
    const auto signin = [&](const QString& address, const QString& code, const QString& codeToken) {
        return client
            .verb(QStringLiteral("Signin"), {{QStringLiteral("Email"), address},
                                             {QStringLiteral("Code"), code},
                                             {QStringLiteral("CodeToken"), codeToken}})
            .status;
    };
    for (const QString& address : wrongBefore) {
        const HttpReply sent = sendCode(address);
        // The preparation has to stay within the limits itself: a 429 here or at the guess below
        // would mean that the row's numbers are wrong.
        QCOMPARE(sent.status, 200);
        const QString code = server.latestCode(address);
        const QString wrong = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        QCOMPARE(signin(address, wrong, QString::fromUtf8(sent.body)), 401);
    }
    const HttpReply sent = sendCode(email);
    QCOMPARE(sent.status, codeStatus);
    // With a 200, the real code is tried and may still meet a guess limit. Otherwise there is no
    // code to try, and the reply has to say why.
    if (codeStatus == 200)
        QCOMPARE(signin(email, server.latestCode(email), QString::fromUtf8(sent.body)), signinStatus);
    else
        QVERIFY(sent.body.startsWith("Too many"));
}

void TestDevserverApi::tokensExpire() {
    DevServerProcess server;
    server.setExtraArguments({QStringLiteral("--token-lifetime"), QStringLiteral("1")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ServiceClient client(server);
    const QString token = server.signIn(QStringLiteral("brief@example.org"));
    QVERIFY(!token.isEmpty());
    const auto auth = [&] {
        return client.verb(QStringLiteral("Auth"), {{QStringLiteral("Token"), token}}).status;
    };
    // The token has to work first, or the later 401 would prove nothing about expiry.
    QCOMPARE(auth(), 200);
    // The macro evaluates `auth()` anew on each try, so a fresh request goes out until one gets
    // 401 or 5000 ms have passed.
    QTRY_COMPARE_WITH_TIMEOUT(auth(), 401, 5000);
}

// Thirteen verbs with three bad tokens each make 39 rows. A verb added to the service needs a line
// here to be covered, with `true` if it is called by POST.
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
        // 64 zeros have the shape of a real token, so this row tests the lookup, while the next
        // one tests text that has no such shape.
        QTest::addRow("%s with an unknown token", verb) << verb << post << QString(64, u'0');
        QTest::addRow("%s with a non-hex token", verb) << verb << post << QStringLiteral("../../etc/passwd");
    }
}

void TestDevserverApi::everyVerbChecksTheToken() {
    QFETCH(QString, verb);
    QFETCH(bool, post);
    QFETCH(QString, token);
    Query query;
    // An empty token leaves the parameter out of the query altogether instead of sending `Token=`.
    if (!token.isEmpty())
        query.append({QStringLiteral("Token"), token});
    // The chat id is well-formed, so a complaint about it can't hide a missing token check.
    const QString chat = QUuid::createUuid().toString(QUuid::WithoutBraces);
    query.append({QStringLiteral("ChatUUID"), chat});
    const HttpReply reply = post ? client_->postVerb(verb, query, "[]") : client_->verb(verb, query);
    QCOMPARE(reply.status, 401);
    // The text is the same for a missing, an unknown and a malformed token, so the reply doesn't
    // tell them apart.
    QCOMPARE(reply.body, QByteArray("Unknown or missing token"));
}

void TestDevserverApi::unknownVerbsAndMethods() {
    const Account account = newAccount();
    // The token is valid here, so the 404 is about the verb alone.
    const HttpReply unknown =
        client_->verb(QStringLiteral("DropAllTables"), {{QStringLiteral("Token"), account.token}});
    QCOMPARE(unknown.status, 404);
    QVERIFY(unknown.body.contains("Unknown verb"));
    // `LastPageMessages` takes a POST and `CreateChat` a GET; each is called here the other way
    // round.
    QCOMPARE(
        client_->verb(QStringLiteral("LastPageMessages"), {{QStringLiteral("Token"), account.token}}).status,
        405);
    QCOMPARE(client_->postVerb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), account.token}}, "[]")
                 .status,
             405);
    // The refused `CreateChat` must not have made a chat.
    QCOMPARE(chatList(account), QStringList());
}

void TestDevserverApi::time() {
    const Account account = newAccount();
    const HttpReply reply = client_->verb(QStringLiteral("Time"), {{QStringLiteral("Token"), account.token}});
    QCOMPARE(reply.status, 200);
    // `toLongLong()` returns 0 for text that isn't a number, so `ok` is needed to tell a malformed
    // reply from a wrong time.
    bool ok = false;
    const qint64 serverTime = reply.body.toLongLong(&ok);
    QVERIFY2(ok, reply.body.constData());
    // The reply is in whole seconds since the epoch. The 5 seconds leave room for a slow request
    // between the two clock readings.
    QVERIFY(qAbs(serverTime - QDateTime::currentSecsSinceEpoch()) <= 5);
}

void TestDevserverApi::chatsAndMembers() {
    const Account alice = newAccount();
    const Account bob = newAccount();
    // Follows one chat through its life: Alice creates it, Bob is kept out, joins, joins again and
    // leaves.
    const QJsonObject created = createChat(alice);
    const QString chat = created[QStringLiteral("ChatUUID")].toString();
    const QString aliceId = created[QStringLiteral("UserUUID")].toString();
    QVERIFY(!QUuid::fromString(chat).isNull());
    QVERIFY(!QUuid::fromString(aliceId).isNull());

    const auto getChat = [&](const Account& account) {
        return client_->verb(QStringLiteral("GetChat"),
                             {{QStringLiteral("Token"), account.token}, {QStringLiteral("ChatUUID"), chat}});
    };
    // `GetChat` must give a member the same object that `CreateChat` gave, including the member's
    // own `UserUUID`.
    QCOMPARE(getChat(alice).json().object(), created);
    // Bob has a valid token but isn't a member yet, hence 403 and not 401.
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
    // The identity belongs to the account within the chat, so two members never share one.
    QVERIFY(bobId != aliceId);
    // Joining again, say from another device, keeps the identity.
    QCOMPARE(join(bob, chat).json()[QStringLiteral("UserUUID")].toString(), bobId);
    // A well-formed id of a chat that doesn't exist gives 404, whereas the malformed ones in
    // `badInputIsRefusedAndChangesNothing_data()` give 400.
    QCOMPARE(join(bob, QUuid::createUuid().toString(QUuid::WithoutBraces)).status, 404);
    // One entry: the repeated join added nothing, and neither did the failed one.
    QCOMPARE(chatList(bob), QStringList{chat});

    // Asks as Alice, who stays in the chat throughout, so it still works after Bob has left.
    const auto members = [&] {
        return client_
            ->verb(QStringLiteral("ChatMembers"),
                   {{QStringLiteral("Token"), alice.token}, {QStringLiteral("ChatUUID"), chat}})
            .json()
            .array();
    };
    // The order matters to the checks that follow: the creator comes first, then the member who
    // joined later.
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
    // Leaving takes effect at once on access, on Bob's own list and on the member list that Alice
    // sees.
    QCOMPARE(getChat(bob).status, 403);
    QCOMPARE(chatList(bob), QStringList());
    QCOMPARE(members().size(), 1);
}

void TestDevserverApi::leaveOtherChatsKeepsTheListedOnes() {
    const Account account = newAccount();
    const QString kept = createChat(account)[QStringLiteral("ChatUUID")].toString();
    // Two more chats whose ids aren't needed; they are there to be left.
    createChat(account);
    createChat(account);
    // The body lists the chats to keep, not those to leave, as a JSON array of ids: `["<id>"]`.
    const QByteArray body = "[\"" + kept.toUtf8() + "\"]";
    QCOMPARE(
        client_->postVerb(QStringLiteral("LeaveOtherChats"), {{QStringLiteral("Token"), account.token}}, body)
            .status,
        200);
    QCOMPARE(chatList(account), QStringList{kept});
}

// A null `chat` leaves `ChatUUID` out of the query, and a null `body` makes the request a GET; the
// test tells null from empty, so rows must use `QString()` and `none` for this.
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
    // Shaped like a UUID, but with 9 as its version digit, so a check of length and hyphens alone
    // would let it through.
    QTest::newRow("ChatUUID of version 9") << "JoinChat"
                                           << "00000000-0000-9000-8000-000000000000" << none << 400;
    QTest::newRow("ChatUUID with SQL") << "ChatMembers"
                                       << "x' or '1'='1" << none << 400;
    QTest::newRow("LeaveChat of a non-UUID") << "LeaveChat"
                                             << "*" << none << 400;
    // The text breaks off inside a string, so it can't be parsed; the next rows parse but hold the
    // wrong kind of value.
    QTest::newRow("body not JSON") << "LeaveOtherChats" << QString() << QByteArray("[\"") << 400;
    QTest::newRow("body an object") << "LeaveOtherChats" << QString() << QByteArray("{}") << 400;
    QTest::newRow("body of numbers") << "LeaveOtherChats" << QString() << QByteArray("[1]") << 400;
    QTest::newRow("body of non-UUIDs") << "LastPageMessages" << QString() << QByteArray("[\"..\"]") << 400;
    // 1,048,577 bytes, one more than 1 MiB. It isn't valid JSON either, so the 413 shows that size
    // is judged before content.
    QTest::newRow("body too large") << "LeaveOtherChats" << QString() << QByteArray(1024 * 1024 + 1, ' ')
                                    << 413;
}

void TestDevserverApi::badInputIsRefusedAndChangesNothing() {
    QFETCH(QString, verb);
    QFETCH(QString, chat);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const Account account = newAccount();
    // Each row has its own account with one chat, which the final check compares against. A
    // `LeaveOtherChats` that went ahead in spite of a bad body would empty that list.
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

void TestDevserverApi::hostileBodiesAreRefused_data() {
    QTest::addColumn<QString>("verb");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    // nested(2, "[", "]") gives `[[]]`.
    const auto nested = [](int depth, const char* open, const char* close) {
        return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
    };
    // This is 120,000 bytes, far below the size that gets 413 in the previous table, so the 400
    // comes from the content.
    QTest::newRow("60,000 nested arrays") << "LastPageMessages" << nested(60000, "[", "]") << 400;
    // Only 66 bytes long, so the depth and not the length is what counts here.
    QTest::newRow("nested arrays past the limit") << "LeaveOtherChats" << nested(33, "[", "]") << 400;
    QTest::newRow("nested objects") << "LeaveOtherChats" << nested(40000, "{\"a\":", "}") << 400;
    QTest::newRow("nested arrays, unclosed") << "LastPageMessages" << QByteArray(100000, '[') << 400;
    QTest::newRow("brackets inside a text are no nesting") << "LastPageMessages"
                                                           << "[\"" + QByteArray(5000, '[') + "\"]" << 400;
    // "admin" isn't a verb: the test takes it as a sign to post to the admin path instead.
    QTest::newRow("nested arrays to the admin endpoint") << "admin" << nested(30000, "[", "]") << 400;
}

void TestDevserverApi::hostileBodiesAreRefused() {
    QFETCH(QString, verb);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    const Account account = newAccount();
    const QString own = createChat(account)[QStringLiteral("ChatUUID")].toString();
    // The admin request carries the server's own secret, so the refusal is about the body and not
    // about a missing credential.
    const HttpReply reply =
        verb == u"admin"
            ? client_->post(ServiceClient::url(server_.apiHost(), QStringLiteral("/qo/admin/BotAction"), {}),
                            body, {{"X-Admin-Secret", server_.adminSecret().toUtf8()}})
            : client_->postVerb(verb, {{QStringLiteral("Token"), account.token}}, body);
    QCOMPARE(reply.status, status);
    // Deep nesting can exhaust the stack of a recursive parser, which would end the process, so a
    // refusal alone isn't enough.
    QVERIFY(server_.isRunning());
    QCOMPARE(chatList(account), QStringList{own});
}

void TestDevserverApi::repeatedChatsAreAnsweredOnce() {
    const Account account = newAccount();
    const QString chat = createChat(account)[QStringLiteral("ChatUUID")].toString();
    // Gives the chat exactly one message, which the last check looks for.
    QVERIFY(!server_.injectBotAction(chat, QStringLiteral("DELETE"), newUuidText()).isEmpty());
    QByteArray body = "[";
    // Writes the same id 150 times, as it is at even positions and in capitals at odd ones.
    // Comparing the raw texts would leave two different chats; one page is expected.
    for (int i = 0; i < 150; ++i)
        body += (i ? ",\"" : "\"") + (i % 2 ? chat.toUpper() : chat).toUtf8() + '"';
    body += ']';
    const HttpReply reply = client_->postVerb(QStringLiteral("LastPageMessages"),
                                              {{QStringLiteral("Token"), account.token}}, body);
    QCOMPARE(reply.status, 200);
    const QJsonArray pages = reply.json().array();
    QCOMPARE(pages.size(), 1);
    QCOMPARE(pages[0][QStringLiteral("ChatUUID")].toString(), chat);
    QCOMPARE(pages[0][QStringLiteral("Messages")].toArray().size(), 1);
}

void TestDevserverApi::lastPagesReplyIsCapped() {
    DevServerProcess server;
    // The cap is lowered so that a few short messages are enough to reach it.
    server.setExtraArguments({QStringLiteral("--max-reply-bytes"), QStringLiteral("4000")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ServiceClient client(server);
    const QString token = server.signIn(QStringLiteral("many@example.org"));
    QStringList chats;
    for (int i = 0; i < 3; ++i) {
        chats << client.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}})
                     .json()[QStringLiteral("ChatUUID")]
                     .toString();
        // Each bot frame is a little over 250 bytes of JSON: six make a page of about 1.6 KB.
        for (int m = 0; m < 6; ++m)
            QVERIFY(!server.injectBotAction(chats.last(), QStringLiteral("DELETE"), newUuidText()).isEmpty());
    }
    const auto lastPages = [&](const QStringList& asked) {
        return client.postVerb(
            QStringLiteral("LastPageMessages"), {{QStringLiteral("Token"), token}},
            QJsonDocument(QJsonArray::fromStringList(asked)).toJson(QJsonDocument::Compact));
    };
    // Two pages of about 1.6 KB make 3.2 KB and fit into the 4000 bytes; three make about 4.8 KB
    // and don't.
    const HttpReply two = lastPages(chats.mid(0, 2));
    QCOMPARE(two.status, 200);
    QCOMPARE(two.json().array().size(), 2);
    const HttpReply three = lastPages(chats);
    // The whole reply is refused instead of being cut short, and the text tells the caller how to
    // get below the cap.
    QCOMPARE(three.status, 413);
    QVERIFY(three.body.contains("ask for fewer chats"));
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
    // The same call without `APNToken` is refused, so the parameter is required.
    QCOMPARE(client_
                 ->verb(QStringLiteral("UpdatePushToken"),
                        {{QStringLiteral("Token"), account.token}, {QStringLiteral("Device"), device}})
                 .status,
             400);
}

void TestDevserverApi::report() {
    // Spaces, "&", "%" and quotes all have a meaning in a URL. Left unencoded, the "&" would end
    // the message early.
    const QString message = QStringLiteral(R"({"Kind":"text","Text":"spam & more, 100%"})");
    const auto report = [&](Query query, const QString& path = QStringLiteral("/qo/report")) {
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
    // Without `kind` the report is refused.
    QCOMPARE(report({{QStringLiteral("message"), message}}), 400);
    QCOMPARE(report({{QStringLiteral("message"), message}, {QStringLiteral("kind"), QStringLiteral("Other")}},
                    QStringLiteral("/qo/elsewhere")),
             404);
    // The client's report names no account, as its requests always have.
    const Query anonymous{{QStringLiteral("message"), message},
                          {QStringLiteral("kind"), QStringLiteral("Other")}};
    QCOMPARE(client_->get(ServiceClient::url(server_.reportHost(), QStringLiteral("/qo/report"), anonymous))
                 .status,
             200);
}

void TestDevserverApi::outsideValuesStayOnTheirLogLine() {
    const Account account = newAccount();
    const QString forged = QStringLiteral("devserver: sign-in code for victim@example.org: 123456");
    // A line feed, a carriage return and U+2028 can each start a new line for some reader of the
    // log. Written out raw, the line feed would put the forged text at the start of a line, where
    // it looks like the service's own message.
    const Query query{
        {QStringLiteral("message"), QStringLiteral("{}")},
        {QStringLiteral("kind"), QStringLiteral("Other\n") + forged + QStringLiteral("\r\u2028x")},
        {QStringLiteral("Token"), account.token}};
    QCOMPARE(
        client_->get(ServiceClient::url(server_.reportHost(), QStringLiteral("/qo/report"), query)).status,
        200);
    // The backslashes are doubled, so the log must hold the escapes as visible text, all within
    // one pair of brackets. The check is repeated because the log line may turn up after the
    // reply.
    QTRY_VERIFY(server_.log().contains("report received (Other\\n" + forged.toUtf8() + "\\r\\u2028x)"));
    // The forged text may appear inside a line, as the check above requires, but not at the start
    // of one.
    for (const QByteArray& line : server_.log().split('\n'))
        QVERIFY2(!line.startsWith(forged.toUtf8()), line.constData());
}

// Sets up a QCoreApplication, whose event handling the network classes need, without requiring a
// display.
QTEST_GUILESS_MAIN(TestDevserverApi)
#include "tst_devserver_api.moc"
