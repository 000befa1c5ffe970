// What the local chat service accepts from outside before anything else looks at it: request
// heads, form-encoded queries, UUID texts and JSON bodies, and how outside values reach its log.
#include "http.h"
#include "ids.h"
#include "json_body.h"
#include "log_text.h"

#include <QTest>

using namespace vesk::devserver;

// Calls the service's parsing and log functions directly, with no server, socket or stored state.
// Qt Test pairs each test with the function of the same name ending in _data and runs it once per
// row, so the two names must change together. A row holds an input, whether it is acceptable and,
// where there is one, the expected result. Refusals come back as return values, an empty optional
// or an error, and the tests look at the result only after that check.
class TestDevserverParsing : public QObject {
    Q_OBJECT

private slots:
    void uuidTexts_data();
    void uuidTexts();
    void queries_data();
    void queries();
    void requestHeads_data();
    void requestHeads();
    void connectionDefaults_data();
    void connectionDefaults();
    void jsonNesting_data();
    void jsonNesting();
    void chatLists_data();
    void chatLists();
    void logTexts_data();
    void logTexts();
};

// The version is the first digit of the third group and the variant the first digit of the fourth.
// Several refused rows alter just one such detail of the first row.
void TestDevserverParsing::uuidTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("version 4") << "3f2b8a3c-1d4e-4f5a-9b6c-7d8e9f0a1b2c" << true;
    QTest::newRow("version 7, capitals") << "0190A3C4-1D4E-7F5A-AB6C-7D8E9F0A1B2C" << true;
    // Nil and max are accepted as special values, although their version digits, 0 and F, name no
    // ordinary version.
    QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << true;
    QTest::newRow("max") << "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF" << true;
    QTest::newRow("version 9") << "3f2b8a3c-1d4e-9f5a-9b6c-7d8e9f0a1b2c" << false;
    // The standard variant has the top bits 10, which gives the digits 8, 9, a and b; c is 1100 in
    // binary.
    QTest::newRow("variant c") << "3f2b8a3c-1d4e-4f5a-cb6c-7d8e9f0a1b2c" << false;
    QTest::newRow("one short") << "3f2b8a3c-1d4e-4f5a-9b6c-7d8e9f0a1b2" << false;
    QTest::newRow("braces") << "{3f2b8a3c-1d4e-4f5a-9b6c-7d8e9f0a1b2}" << false;
    // Still 36 characters with 32 digits and four dashes, so counting is not enough: the dashes
    // must stand in their places.
    QTest::newRow("dash moved") << "3f2b8a3c1-d4e-4f5a-9b6c-7d8e9f0a1b2c" << false;
    QTest::newRow("a path") << "../../../../../../../../../etc/passwd" << false;
}

void TestDevserverParsing::uuidTexts() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QCOMPARE(isUuidText(text), accepted);
}

// Expected pairs are written flat, as name, value, name, value.
void TestDevserverParsing::queries_data() {
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QStringList>("pairs");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << QByteArray("a=1&b=2") << QStringList{"a", "1", "b", "2"} << true;
    QTest::newRow("plus is a space") << QByteArray("kind=Scam+or+spam") << QStringList{"kind", "Scam or spam"}
                                     << true;
    // Pins the order of decoding: a plus becomes a space before percent codes are resolved. The
    // other way round, a%2Bb would first become a+b and then "a b".
    QTest::newRow("encoded plus and at")
        << QByteArray("Email=a%2Bb%40c.d") << QStringList{"Email", "a+b@c.d"} << true;
    // The three bytes E6 B1 89 are one character, U+6C49, so bytes must be collected before they
    // are decoded as UTF-8.
    QTest::newRow("UTF-8") << QByteArray("t=%E6%B1%89") << QStringList{"t", QString(QChar(0x6c49))} << true;
    QTest::newRow("empty value and no value") << QByteArray("a=&b") << QStringList{"a", "", "b", ""} << true;
    QTest::newRow("repeated names keep their order")
        << QByteArray("a=1&a=2") << QStringList{"a", "1", "a", "2"} << true;
    // FF and FE never occur in UTF-8. The whole query is refused, not just the one pair.
    QTest::newRow("invalid UTF-8") << QByteArray("t=%FF%FE") << QStringList() << false;
}

void TestDevserverParsing::queries() {
    QFETCH(QByteArray, query);
    QFETCH(QStringList, pairs);
    QFETCH(bool, valid);
    const auto parsed = parseQuery(query);
    QCOMPARE(parsed.has_value(), valid);
    // An empty optional must not be dereferenced below.
    if (!valid)
        return;
    // A flat list keeps order and repeats, so the comparison also notices a dropped or reordered
    // name.
    QStringList flat;
    for (const auto& [name, value] : *parsed)
        flat << name << value;
    QCOMPARE(flat, pairs);
}

// Heads are passed without the blank line that ends them on the wire. Refused rows carry an empty
// segment list, which requestHeads does not look at.
void TestDevserverParsing::requestHeads_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("segments");
    QTest::newRow("GET with query") << QByteArray("GET /qo/http/Time?Token=ab HTTP/1.1\r\nHost: x") << true
                                    << QStringList{"qo", "http", "Time"};
    // The path "/" gives no segments at all, not one empty segment. The query is not part of the
    // path.
    QTest::newRow("root") << QByteArray("PUT /?ChatUUID=x HTTP/1.1\r\nContent-Length: 5") << true
                          << QStringList();
    // The path is split at slashes before percent codes are resolved. Decoding first would turn
    // this into three segments: a, b and c.
    QTest::newRow("encoded slash stays in its segment")
        << QByteArray("GET /a%2Fb/c HTTP/1.1") << true << QStringList{"a/b", "c"};
    QTest::newRow("absolute form") << QByteArray("GET http://x/ HTTP/1.1") << false << QStringList();
    QTest::newRow("HTTP/2 preface") << QByteArray("PRI * HTTP/2.0") << false << QStringList();
    // With two different lengths it is unclear where the body ends, so neither is picked.
    QTest::newRow("two lengths") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6")
                                 << false << QStringList();
    QTest::newRow("negative length") << QByteArray("PUT / HTTP/1.1\r\nContent-Length: -5") << false
                                     << QStringList();
    // Usual number conversions take a leading sign, so the digits need a check of their own.
    QTest::newRow("length with a sign")
        << QByteArray("PUT / HTTP/1.1\r\nContent-Length: +5") << false << QStringList();
    QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nX-A: 1\r\n 2") << false << QStringList();
    QTest::newRow("space before colon") << QByteArray("GET / HTTP/1.1\r\nHost : x") << false << QStringList();
    // C0 AE is an overlong form of the dot (hex 2E). A lenient decoder would read this segment as
    // "..".
    QTest::newRow("segment of invalid UTF-8")
        << QByteArray("GET /%C0%AE%C0%AE/x HTTP/1.1") << false << QStringList();
}

void TestDevserverParsing::requestHeads() {
    QFETCH(QByteArray, head);
    QFETCH(bool, valid);
    QFETCH(QStringList, segments);
    HttpRequest request;
    const auto error = parseRequestHead(head, request);
    // The optional holds the error, so an empty one means success; hence the negation.
    QCOMPARE(!error.has_value(), valid);
    if (valid)
        QCOMPARE(QStringList(request.segments), segments);
}

// HTTP/1.1 keeps the connection open unless told to close, and HTTP/1.0 closes it unless told to
// keep it.
void TestDevserverParsing::connectionDefaults_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<bool>("keepAlive");
    QTest::addColumn<bool>("upgrade");
    QTest::newRow("1.1") << QByteArray("GET / HTTP/1.1") << true << false;
    QTest::newRow("1.1 close") << QByteArray("GET / HTTP/1.1\r\nConnection: close") << false << false;
    QTest::newRow("1.0") << QByteArray("GET / HTTP/1.0") << false << false;
    QTest::newRow("1.0 keep-alive") << QByteArray("GET / HTTP/1.0\r\nConnection: Keep-Alive") << true
                                    << false;
    // Connection is a list of words, and letter case does not matter in either header.
    QTest::newRow("upgrade") << QByteArray("GET /qo/node/ws HTTP/1.1\r\nConnection: keep-alive, Upgrade\r\n"
                                           "Upgrade: WebSocket")
                             << true << true;
    // The headers ask for an upgrade, but it takes a GET. The connection still stays open by the
    // 1.1 default.
    QTest::newRow("upgrade by POST") << QByteArray(
                                            "POST / HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket")
                                     << true << false;
}

void TestDevserverParsing::connectionDefaults() {
    QFETCH(QByteArray, head);
    QFETCH(bool, keepAlive);
    QFETCH(bool, upgrade);
    HttpRequest request;
    // Every head in this table is well formed, so an error here is a failure.
    QVERIFY(!parseRequestHead(head, request));
    QCOMPARE(request.keepAlive, keepAlive);
    QCOMPARE(request.isWebSocketUpgrade(), upgrade);
}

void TestDevserverParsing::jsonNesting_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("deeper");
    // Depth counts brackets open at the same time: the two inner arrays are siblings, so it is 2
    // and not 3.
    QTest::newRow("at the limit") << QByteArray("[[1],[2]]") << 2 << false;
    QTest::newRow("past the limit") << QByteArray("[[[1]]]") << 2 << true;
    // Two objects and an array make a depth of 3.
    QTest::newRow("objects count too") << QByteArray(R"({"a":{"b":[]}})") << 2 << true;
    QTest::newRow("brackets inside a text") << QByteArray(R"(["[[[[{{"])") << 1 << false;
    QTest::newRow("an escaped quote keeps the text open") << QByteArray(R"(["\"[[[["])") << 1 << false;
    // The text holds one escaped backslash and ends at the next quote, so [[1]] counts and the
    // depth is 3. Taking that quote as escaped would leave the text open and the depth at 1.
    QTest::newRow("an escaped backslash ends before the quote") << QByteArray(R"(["\\",[[1]]])") << 2 << true;
    // The fifth opening bracket already exceeds 4; no closing bracket is needed to decide.
    QTest::newRow("unclosed") << QByteArray(5, '[') << 4 << true;
}

void TestDevserverParsing::jsonNesting() {
    QFETCH(QByteArray, text);
    QFETCH(int, limit);
    QFETCH(bool, deeper);
    QCOMPARE(nestsDeeperThan(text, limit), deeper);
}

void TestDevserverParsing::chatLists_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("chats");
    const QString a = QStringLiteral("3f2b8a3c-1d4e-4f5a-9b6c-7d8e9f0a1b2c");
    const QString b = QStringLiteral("0190a3c4-1d4e-7f5a-ab6c-7d8e9f0a1b2c");
    QTest::newRow("empty") << QByteArray("[]") << true << QStringList();
    // The input is b, A, b, a, with A the capital form of a. Comparison ignores case and the
    // result is in small letters, so four entries become b, a.
    QTest::newRow("repeats and letter case answered once, first order kept")
        << ("[\"" + b.toUtf8() + "\",\"" + a.toUpper().toUtf8() + "\",\"" + b.toUtf8() + "\",\"" +
            a.toUtf8() + "\"]")
        << true << QStringList{b, a};
    // One bad entry refuses the whole list.
    QTest::newRow("not a UUID") << QByteArray(R"(["x"])") << false << QStringList();
    QTest::newRow("a nested array") << QByteArray("[[]]") << false << QStringList();
    QTest::newRow("an object") << QByteArray("{}") << false << QStringList();
    // The brackets balance, so this is well-formed JSON and is still refused.
    QTest::newRow("too deep to parse") << QByteArray(40, '[') + QByteArray(40, ']') << false << QStringList();
}

void TestDevserverParsing::chatLists() {
    QFETCH(QByteArray, body);
    QFETCH(bool, valid);
    QFETCH(QStringList, chats);
    const auto parsed = parseChatList(body);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QCOMPARE(QStringList(*parsed), chats);
}

void TestDevserverParsing::logTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("logged");
    QTest::newRow("plain") << "Scam or spam" << QByteArray("Scam or spam");
    QTest::newRow("beyond ASCII stays") << QString(QChar(0x6c49)) << QByteArray("\xe6\xb1\x89");
    QTest::newRow("line breaks") << "a\r\nb" << QByteArray(R"(a\r\nb)");
    // The input is a backslash and an n, not a line break. Doubling the backslash keeps it apart
    // from the line break of the row above, which is logged as a single backslash and n.
    QTest::newRow("a backslash") << "a\\nb" << QByteArray(R"(a\\nb)");
    QTest::newRow("escape and delete") << "\x1b[2J\x7f" << QByteArray(R"(\x1b[2J\x7f)");
    QTest::newRow("line separator") << QString(QChar(0x2028)) << QByteArray(R"(\u2028)");
    QTest::newRow("next line") << QString(QChar(0x85)) << QByteArray(R"(\u0085)");
    // Left as it is, this character would reverse the order in which the text after it is shown.
    QTest::newRow("bidirectional override") << QString(QChar(0x202e)) << QByteArray(R"(\u202e)");
}

void TestDevserverParsing::logTexts() {
    QFETCH(QString, text);
    QFETCH(QByteArray, logged);
    QCOMPARE(logText(text), logged);
}

QTEST_GUILESS_MAIN(TestDevserverParsing)
#include "tst_devserver_parsing.moc"
