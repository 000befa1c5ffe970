#pragma once

#include <QDateTime>
#include <QString>

namespace vesk {

// Whole seconds since the Unix epoch, the fraction dropped.
qint64 nowSeconds();

// A message time relative to the local now: the time of day today (or later), the weekday within the
// last six days, month and day within this year, else the full date.
QString formatMessageTime(qint64 unixSeconds, bool isChinese);
// The same with an explicit now, for tests; both times are read in the local time zone.
QString formatMessageTime(qint64 unixSeconds, bool isChinese, const QDateTime& now);

} // namespace vesk
