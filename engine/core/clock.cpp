/*
 * Renders a Unix time as a label that gains detail with age, comparing it with local midnight, a
 * point six days before that, and New Year. The checks run from newest to oldest, so each branch
 * relies on the earlier ones having failed.
 */
#include "clock.h"

#include "failure.h"

#include <array>
#include <QTimeZone>

namespace vesk {

namespace {

constexpr qint64 kMaxEpochMillis = 8'640'000'000'000'000;

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString timeOfDay(const QDateTime& t) {
    const QTime time = t.time();
    return twoDigits(time.hour()) + u':' + twoDigits(time.minute()) + u':' + twoDigits(time.second());
}

} // namespace

qint64 nowSeconds() {
    return QDateTime::currentMSecsSinceEpoch() / 1000;
}

QString formatMessageTime(qint64 unixSeconds, bool isChinese) {
    return formatMessageTime(unixSeconds, isChinese, QDateTime::currentDateTime());
}

QString formatMessageTime(qint64 unixSeconds, bool isChinese, const QDateTime& now) {
    // The limit is in milliseconds, hence the division: 8'640'000'000'000 seconds on either side
    // of the epoch passes, one second more throws.
    if (unixSeconds > kMaxEpochMillis / 1000 || unixSeconds < -kMaxEpochMillis / 1000)
        throw Failure(QStringLiteral("Invalid time value: %1").arg(unixSeconds), FailureKind::Range);
    const QDateTime t = QDateTime::fromSecsSinceEpoch(unixSeconds, now.timeZone());
    const QDateTime midnight(now.date(), QTime(0, 0), now.timeZone());
    if (t > midnight)
        return timeOfDay(t);
    // With now on Wednesday the 10th, the window opens at midnight on Thursday the 4th. The
    // previous Wednesday falls outside it, so its name cannot be mistaken for today's.
    if (t > midnight.addSecs(-6 * 24 * 3600)) {
        static const std::array<const char16_t*, 7> english = {u"Mon", u"Tue", u"Wed", u"Thu",
                                                               u"Fri", u"Sat", u"Sun"};
        static const std::array<const char16_t*, 7> chinese = {u"周一", u"周二", u"周三", u"周四",
                                                               u"周五", u"周六", u"周日"};
        // dayOfWeek() runs from 1 for Monday to 7 for Sunday, the arrays from 0.
        const int day = t.date().dayOfWeek() - 1;
        const QString name = QString::fromUtf16(isChinese ? chinese[day] : english[day]);
        return name + u' ' + timeOfDay(t);
    }
    // On 3 January, 30 December has already been labelled by weekday, while 20 December fails this
    // check too and gets its year.
    const QDateTime newYear(QDate(now.date().year(), 1, 1), QTime(0, 0), now.timeZone());
    const QDate date = t.date();
    if (t > newYear)
        return twoDigits(date.month()) + u'-' + twoDigits(date.day()) + u' ' + timeOfDay(t);
    return QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day()) +
           u' ' + timeOfDay(t);
}

} // namespace vesk
