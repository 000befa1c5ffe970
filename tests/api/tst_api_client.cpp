// The API client against a local HTTPS server: the request's form, the status rule, the decoding
// of reply texts, failure kinds and the whole-reply deadline.
#include "api/api_client.h"
#include "api/test_https_server.h"
#include "core/app_config.h"
#include "core/failure.h"
#include "engine/test_support.h"

#include <nlohmann/json.hpp>
#include <QTcpServer>
#include <QTest>

using namespace vesk;
using vesk::test::HttpRequest;
using vesk::test::HttpResponse;

namespace {

// The failure of a call, or none when it succeeded.
template <typename T> std::optional<Failure> failureOf(QCoro::Task<T>&& task, int timeoutMs = 20000) {
    // Only a Failure becomes a value. Any other exception passes through to the test.
    try {
        vesk::test::await(std::move(task), timeoutMs);
    } catch (const Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace

// One server serves all the tests, since making a certificate starts a process. What a test
// changes is put back by init() or, for the configuration, by the test itself.
class TestApiClient : public QObject {
    Q_OBJECT

    vesk::test::TestHttpsServer server;

private slots:
    // The server's own certificate serves as the CA file, which is what lets the client accept it.
    // API calls and reports share the host and differ only by path.
    void initTestCase() {
        QString error;
        QVERIFY2(server.start(&error), qPrintable(error));
        AppConfig config;
        config.apiHost = server.host();
        config.reportHost = server.host();
        config.caFile = server.caPath();
        setAppConfig(config);
    }

    // Qt Test runs this before each test function and each data row. The request counts below
    // therefore start at zero, and a handler that refers to a finished test's locals is replaced
    // before the next request.
    void init() {
        server.requests.clear();
        server.handler = [](const HttpRequest&) { return HttpResponse{200, "ok"}; };
    }

    void getSendsQueryInTableOrderAsHtmlForm() {
        QueryItems query;
        query.append({QStringLiteral("Token"), QStringLiteral("00ab")});
        query.append({QStringLiteral("ChatUUID"), QStringLiteral("c-1")});
        // One value covers the escaping rules: the space becomes '+', the real plus %2B, the
        // percent sign %25, and é its two UTF-8 bytes %C3%A9, while '~' and '*' stay as they are.
        query.append({QStringLiteral("UserToken"), QStringLiteral("a b&c=d/é~*+%")});
        QCOMPARE(vesk::test::await(apiGet(QStringLiteral("JoinChat"), query)), QStringLiteral("ok"));

        // An exact count also shows that the client did not send the request twice.
        QCOMPARE(server.requests.size(), 1);
        const HttpRequest& request = server.requests.first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(
            request.target,
            QByteArray("/qo/http/JoinChat?Token=00ab&ChatUUID=c-1&UserToken=a+b%26c%3Dd%2F%C3%A9~*%2B%25"));
        QCOMPARE(request.header("User-Agent"), QByteArray("vesk"));
        QCOMPARE(request.queryValue(QStringLiteral("UserToken")), QStringLiteral("a b&c=d/é~*+%"));
    }

    void postSendsCompactUtf8Json_data() {
        QTest::addColumn<QStringList>("chats");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("no chats") << QStringList() << QByteArray("[]");
        QTest::newRow("two chats") << QStringList{QStringLiteral("a"), QStringLiteral("é")}
                                   << QByteArray("[\"a\",\"\xC3\xA9\"]");
    }
    void postSendsCompactUtf8Json() {
        QFETCH(QStringList, chats);
        QFETCH(QByteArray, body);
        // Made an array explicitly: a default-constructed value would serialize as null, and the
        // "no chats" row expects [].
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        // toStdString() yields UTF-8, the encoding the JSON library requires of its strings.
        for (const QString& chat : chats)
            array.push_back(chat.toStdString());
        QueryItems query;
        query.append({QStringLiteral("Token"), QStringLiteral("ff")});
        vesk::test::await(apiPostJson(QStringLiteral("LastPageMessages"), query, array));

        QCOMPARE(server.requests.size(), 1);
        const HttpRequest& request = server.requests.first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/qo/http/LastPageMessages?Token=ff"));
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(request.header("User-Agent"), QByteArray("vesk"));
        QCOMPARE(request.body, body);
    }

    void reportGoesToReportPath() {
        // The message is itself JSON text, so its braces, quotes and colon must arrive
        // percent-encoded within a single query value.
        vesk::test::await(sendReport(QStringLiteral("{\"Kind\":\"text\"}"), QStringLiteral("spam")));
        QCOMPARE(server.requests.size(), 1);
        QCOMPARE(server.requests.first().target,
                 QByteArray("/qo/report?message=%7B%22Kind%22%3A%22text%22%7D&kind=spam"));
        QCOMPARE(server.requests.first().header("User-Agent"), QByteArray("vesk"));
    }

    // The 201 and 204 rows show that other 2xx codes count as failures too, and the empty rows
    // that a missing body changes nothing about the outcome.
    void onlyStatus200Succeeds_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("200") << 200 << QByteArray("1700000000");
        QTest::newRow("200 empty") << 200 << QByteArray();
        QTest::newRow("201") << 201 << QByteArray("created anyway");
        QTest::newRow("204") << 204 << QByteArray();
        QTest::newRow("403") << 403 << QByteArray("token expired");
        QTest::newRow("500 empty") << 500 << QByteArray();
    }
    void onlyStatus200Succeeds() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Capturing by reference works because both values outlive the awaited call below.
        server.handler = [&](const HttpRequest&) { return HttpResponse{status, body}; };
        QueryItems query;
        query.append({QStringLiteral("Token"), QStringLiteral("ff")});
        QString text;
        std::optional<Failure> failure;
        try {
            text = vesk::test::await(apiGet(QStringLiteral("Time"), query));
        } catch (const Failure& caught) {
            failure = caught;
        }
        if (status == 200) {
            QVERIFY(!failure);
            // QString compares null and empty as equal, so the "200 empty" row does not tell which
            // of the two the client returns.
            QCOMPARE(text, QString::fromUtf8(body));
        } else {
            QVERIFY(failure);
            QCOMPARE(failure->kind(), FailureKind::HttpStatus);
            QCOMPARE(failure->text(), QString::fromUtf8(body));
        }
    }

    void replyDecodedByCharset_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text"); // null: a decoding failure

        const QByteArray chinese = QStringLiteral("你好").toUtf8();
        // Latin-1 maps every byte to one character, so the two Chinese characters, six bytes in
        // UTF-8, become six characters here.
        const QString asLatin1 = QString::fromLatin1(chinese);
        QTest::newRow("json, no charset: UTF-8")
            << QByteArray("application/json") << chinese << QStringLiteral("你好");
        QTest::newRow("JSON media type in other case")
            << QByteArray("Application/JSON") << chinese << QStringLiteral("你好");
        QTest::newRow("plain, no charset: Latin-1") << QByteArray("text/plain") << chinese << asLatin1;
        // An empty type makes the test server leave the header out altogether.
        QTest::newRow("no Content-Type: Latin-1") << QByteArray() << chinese << asLatin1;
        QTest::newRow("charset utf-8")
            << QByteArray("text/plain; charset=utf-8") << chinese << QStringLiteral("你好");
        QTest::newRow("charset quoted, upper case")
            << QByteArray("text/plain; charset=\"UTF-8\"") << chinese << QStringLiteral("你好");
        QTest::newRow("charset alias csUTF8")
            << QByteArray("text/html;charset=csUTF8") << chinese << QStringLiteral("你好");
        QTest::newRow("charset latin1 on json")
            << QByteArray("application/json; charset=latin1") << chinese << asLatin1;
        // A charset the client does not know falls back to Latin-1 even for JSON, whose UTF-8
        // default applies only when no charset is named.
        QTest::newRow("unknown charset: Latin-1")
            << QByteArray("application/json; charset=windows-1252") << chinese << asLatin1;
        QTest::newRow("ascii alias") << QByteArray("text/plain; charset=ISO646-US") << QByteArray("plain")
                                     << QStringLiteral("plain");
        // Bytes above 0x7F are an error in ASCII, not something to replace or to read as Latin-1.
        QTest::newRow("ascii, high byte")
            << QByteArray("text/plain; charset=us-ascii") << chinese << QString();
        QTest::newRow("json, invalid UTF-8")
            << QByteArray("application/json") << QByteArray("\xFF\xFE") << QString();
        // Four bytes are the whole first character and only the lead byte of the second.
        QTest::newRow("UTF-8, truncated sequence")
            << QByteArray("text/plain; charset=utf-8") << chinese.left(4) << QString();
        // These bytes would encode U+D800, a surrogate, which UTF-8 forbids. The overlong row
        // below spells '/' in two bytes where one is enough.
        QTest::newRow("UTF-8, encoded surrogate")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("\xED\xA0\x80") << QString();
        QTest::newRow("UTF-8, overlong")
            << QByteArray("text/plain; charset=utf-8") << QByteArray("\xC0\xAF") << QString();
    }
    void replyDecodedByCharset() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        // The same rule for a refusal: its text reaches the user decoded the same way.
        for (int status : {200, 400}) {
            // Goes through both statuses with the same body and type, so only the status can
            // account for a different outcome.
            HttpResponse response{status, body, contentType};
            server.handler = [&](const HttpRequest&) { return response; };
            QueryItems query;
            query.append({QStringLiteral("Email"), QStringLiteral("a@b.c")});
            QString got;
            std::optional<Failure> failure;
            try {
                got = vesk::test::await(apiGet(QStringLiteral("SigninSendCode"), query));
            } catch (const Failure& caught) {
                failure = caught;
            }
            // Null, not merely empty, marks the rows that must fail. For them a 400 also reports
            // Decoding: an unreadable text takes precedence over the HTTP status.
            if (text.isNull()) {
                QVERIFY(failure);
                QCOMPARE(failure->kind(), FailureKind::Decoding);
            } else if (status == 200) {
                QVERIFY(!failure);
                QCOMPARE(got, text);
            } else {
                QVERIFY(failure);
                QCOMPARE(failure->kind(), FailureKind::HttpStatus);
                QCOMPARE(failure->text(), text);
            }
        }
    }

    void connectionFailuresCarryTheirKind() {
        // A port that nobody listens on.
        QTcpServer closed;
        // Listening on port 0 and closing again finds a port that was free a moment ago, so
        // connecting to it is refused. The number is read before close(), after which serverPort()
        // gives 0.
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();

        // A server whose certificate this client does not trust.
        vesk::test::TestHttpsServer stranger;
        QString error;
        // Its certificate has the same subject and address as the first server's, but the CA file
        // in use is still the first one's, so trust is all that is lacking.
        QVERIFY2(stranger.start(&error), qPrintable(error));

        const AppConfig saved = appConfig();
        AppConfig config = saved;
        config.apiHost = QStringLiteral("127.0.0.1:%1").arg(port);
        setAppConfig(config);
        auto refused = failureOf(apiGet(QStringLiteral("Auth"), {}));
        config.apiHost = stranger.host();
        setAppConfig(config);
        auto untrusted = failureOf(apiGet(QStringLiteral("Auth"), {}));
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // later tests with the wrong host.
        setAppConfig(saved);

        QVERIFY(refused);
        QCOMPARE(refused->kind(), FailureKind::HttpSocket);
        QVERIFY(untrusted);
        QCOMPARE(untrusted->kind(), FailureKind::Tls);
        QVERIFY2(untrusted->text().contains(QStringLiteral("TLS handshake failed")),
                 qPrintable(untrusted->text()));
        // The handshake fails before any HTTP is sent, so the query never reaches the untrusted
        // server.
        QVERIFY(stranger.requests.isEmpty());
    }

    void connectionAttemptGivesUpWithoutADeadline() {
        // Accepts connections and never completes a TLS handshake.
        QTcpServer silent;
        // The system completes the TCP connection on its own, but nobody answers the client's TLS
        // greeting. The attempt thus hangs, unlike the refused one in the previous test.
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const AppConfig saved = appConfig();
        AppConfig config = saved;
        config.apiHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        setAppConfig(config);
        QueryItems token;
        token.append({QStringLiteral("Token"), QStringLiteral("ff")});
        nlohmann::ordered_json chats = nlohmann::ordered_json::array();
        // This call has no deadline for the whole reply, as the next test shows, so the timeout
        // must come from the limit on connecting. The 30 seconds for the wait leave room for that
        // limit to fire first.
        auto failure = failureOf(apiPostJson(QStringLiteral("LeaveOtherChats"), token, chats), 30000);
        setAppConfig(saved);
        QVERIFY(failure);
        QCOMPARE(failure->kind(), FailureKind::Timeout);
        QVERIFY2(failure->text().startsWith(QStringLiteral("HTTP connection timed out after")),
                 qPrintable(failure->text()));
    }

    void deadlineAppliesToAllButLeaveOtherChats() {
        // The replies come after 30 and 11 seconds. CreateChat must give up before its 11, while
        // LeaveOtherChats must sit out nearly three times as long. Both replies have status 200,
        // so only the time can make a call fail.
        server.handler = [](const HttpRequest& request) {
            if (request.path() == "/qo/http/LeaveOtherChats")
                return HttpResponse{200, QByteArray(), "text/plain", 30000};
            return HttpResponse{200, "{\"ChatUUID\":\"c\",\"UserUUID\":\"u\"}", "application/json", 11000};
        };
        QueryItems token;
        token.append({QStringLiteral("Token"), QStringLiteral("ff")});

        QList<QString> finished;
        std::optional<Failure> createFailure;
        bool leaveSucceeded = false;
        // A lambda coroutine reads its captures from the lambda object, not from its own frame.
        // These lambdas are named locals so that they outlive the tasks they start.
        auto create = [&]() -> QCoro::Task<void> {
            try {
                co_await apiGet(QStringLiteral("CreateChat"), token);
            } catch (const Failure& failure) {
                createFailure = failure;
            }
            finished.append(QStringLiteral("CreateChat"));
        };
        auto leave = [&]() -> QCoro::Task<void> {
            nlohmann::ordered_json chats = nlohmann::ordered_json::array({"c"});
            // Nothing is caught here: a Failure would travel through both() and out of the final
            // await, failing the test.
            co_await apiPostJson(QStringLiteral("LeaveOtherChats"), token, chats);
            leaveSucceeded = true;
            finished.append(QStringLiteral("LeaveOtherChats"));
        };
        auto both = [&]() -> QCoro::Task<void> {
            // A QCoro task starts running when it is called, so both requests are under way before
            // the first co_await. The test takes about 30 seconds, not the sum of the two waits.
            QCoro::Task<void> first = leave();
            QCoro::Task<void> second = create();
            co_await std::move(second);
            co_await std::move(first);
        };
        // Must exceed the 30-second reply, or the wait would end before LeaveOtherChats does.
        vesk::test::await(both(), 45000);

        QVERIFY(createFailure);
        QCOMPARE(createFailure->kind(), FailureKind::Timeout);
        QVERIFY(leaveSucceeded);
        // Each coroutine adds its name as it ends, so this order comes from the calls themselves
        // and not from the order in which both() awaits them.
        QCOMPARE(finished, (QList<QString>{QStringLiteral("CreateChat"), QStringLiteral("LeaveOtherChats")}));
        // The server got the CreateChat request: what it did with it stands.
        QCOMPARE(server.requestsTo("/qo/http/CreateChat").size(), 1);
    }
};

// Supplies main() with the application object that the event loop needs. The moc include has to
// follow the class, since it holds the meta-object code for a Q_OBJECT declared in a source file.
QTEST_MAIN(TestApiClient)
#include "tst_api_client.moc"
