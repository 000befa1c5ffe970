// Message times relative to a fixed now in a fixed time zone.
#include "core/clock.h"
#include "core/failure.h"

#include <QTest>
#include <QTimeZone>

using namespace vesk;

namespace {

// Checks how formatMessageTime words a message time, from the bare time through weekday and
// month-day to the full date, and that it refuses times too far from the epoch. Each row gives a
// now, a time in epoch seconds and the text expected, all built from Berlin wall time. The zone
// reaches the formatter only through now, since epoch seconds carry none.
const QTimeZone kZone("Europe/Berlin");

qint64 at(int y, int m, int d, int hh, int mm, int ss) {
    return QDateTime(QDate(y, m, d), QTime(hh, mm, ss), kZone).toSecsSinceEpoch();
}

} // namespace

class TestClock : public QObject {
    Q_OBJECT
private slots:
    void format_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("shown");
        // Wednesday 2026-06-17 15:00:00 local.
        const QDateTime now(QDate(2026, 6, 17), QTime(15, 0, 0), kZone);
        QTest::newRow("earlier today") << now << at(2026, 6, 17, 9, 5, 7) << false << "09:05:07";
        // The bare time has no upper limit: two days ahead still shows no date.
        QTest::newRow("future, later day") << now << at(2026, 6, 19, 1, 2, 3) << false << "01:02:03";
        // Midnight is compared strictly, so 00:00:00 itself already takes the weekday form.
        QTest::newRow("midnight today is weekday form")
            << now << at(2026, 6, 17, 0, 0, 0) << false << "Wed 00:00:00";
        QTest::newRow("yesterday") << now << at(2026, 6, 16, 23, 59, 59) << false << "Tue 23:59:59";
        QTest::newRow("yesterday in chinese") << now << at(2026, 6, 16, 8, 0, 0) << true << "周二 08:00:00";
        QTest::newRow("sunday in chinese") << now << at(2026, 6, 14, 8, 0, 0) << true << "周日 08:00:00";
        // The six days count back from today's midnight, not from now: 17 June 00:00 less six days
        // is 11 June 00:00. A second before that gives the date, a second after it the weekday.
        QTest::newRow("six days before midnight and a second")
            << now << at(2026, 6, 11, 0, 0, 0) - 1 << false << "06-10 23:59:59";
        QTest::newRow("just inside six days") << now << at(2026, 6, 11, 0, 0, 1) << false << "Thu 00:00:01";
        QTest::newRow("this year") << now << at(2026, 1, 2, 3, 4, 5) << false << "01-02 03:04:05";
        QTest::newRow("new year midnight is last form")
            << now << at(2026, 1, 1, 0, 0, 0) << false << "2026-01-01 00:00:00";
        QTest::newRow("earlier year") << now << at(2019, 11, 30, 22, 1, 0) << false << "2019-11-30 22:01:00";
        const QDateTime january(QDate(2027, 1, 3), QTime(10, 0, 0), kZone);
        // The weekday rule comes before the year rule: 3 January less six days is 28 December, so
        // 30 December keeps its weekday although the year differs.
        QTest::newRow("previous year within six days")
            << january << at(2026, 12, 30, 12, 0, 0) << false << "Wed 12:00:00";
        QTest::newRow("previous year before six days")
            << january << at(2026, 12, 20, 12, 0, 0) << false << "2026-12-20 12:00:00";
        QTest::newRow("year without leading zeros")
            << now << QDateTime(QDate(5, 3, 4), QTime(1, 2, 3), kZone).toSecsSinceEpoch() << false
            << "5-03-04 01:02:03";
    }

    void format() {
        QFETCH(QDateTime, now);
        QFETCH(qint64, time);
        QFETCH(bool, chinese);
        QFETCH(QString, shown);
        QCOMPARE(formatMessageTime(time, chinese, now), shown);
    }

    void outOfRangeFails() {
        const QDateTime now = QDateTime::currentDateTime();
        // 8'640'000'000'000 seconds are 100'000'000 days; both calls go one second beyond, on
        // either side of the epoch.
        QVERIFY_THROWS_EXCEPTION(Failure, formatMessageTime(8'640'000'000'001, false, now));
        QVERIFY_THROWS_EXCEPTION(Failure, formatMessageTime(-8'640'000'000'001, false, now));
    }
};

QTEST_GUILESS_MAIN(TestClock)
#include "tst_clock.moc"
