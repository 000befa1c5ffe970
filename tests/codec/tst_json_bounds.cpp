// JSON from the network is refused before parsing when it nests deeper than the formats need.
#include "codec/json_bounds.h"

#include <QTest>
#include <string>

using namespace vesk;

class TestJsonBounds : public QObject {
    Q_OBJECT
private slots:
    void depth_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("within");
        QTest::newRow("flat object") << QByteArray("{\"a\":1}") << 1 << true;
        QTest::newRow("at the limit") << QByteArray("{\"a\":[[1]]}") << 3 << true;
        QTest::newRow("one past") << QByteArray("{\"a\":[[[1]]]}") << 3 << false;
        QTest::newRow("brackets in strings") << QByteArray("{\"a\":\"[[[[{{{{\"}") << 1 << true;
        QTest::newRow("escaped quote keeps the string open")
            << QByteArray("{\"a\":\"\\\"[[[[\"}") << 1 << true;
        QTest::newRow("escaped backslash closes it")
            << QByteArray("{\"a\":\"\\\\\",\"b\":[[[1]]]}") << 2 << false;
    }
    void depth() {
        QFETCH(QByteArray, text);
        QFETCH(int, limit);
        QFETCH(bool, within);
        QCOMPARE(jsonDepthWithin(std::string_view(text.constData(), size_t(text.size())), limit), within);
    }

    // Sixty thousand nested arrays used to overflow the stack once the parsed value was copied.
    void deepNestingIsDiscardedWithoutParsing() {
        const std::string deep = std::string(60000, '[') + std::string(60000, ']');
        const auto parsed = parseBoundedJson(deep);
        QVERIFY(parsed.is_discarded());
        const auto frame = parseBoundedJson("{\"MessageUUID\":\"m\",\"Payload\":\"\"}");
        QVERIFY(frame.is_object());
    }
};

QTEST_GUILESS_MAIN(TestJsonBounds)
#include "tst_json_bounds.moc"
