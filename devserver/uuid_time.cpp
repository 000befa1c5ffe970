/*
 * Compares the time packed into a version 7 UUID with a clock plus a fixed lead, reading only the
 * length, one hyphen, the version digit and the time digits.
 */
#include "uuid_time.h"

#include <QDateTime>

namespace vesk::devserver {

namespace {

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

bool isTimelyMessageUuid(QStringView uuid, qint64 nowMs) {
    if (uuid.size() != 36 || uuid[8] != u'-' || uuid[14] != u'7')
        return false;
    // The first 48 bits: Unix time in milliseconds.
    qint64 time = 0;
    // Index 8 is the hyphen, so twelve digits are read, which cannot overflow qint64;
    // 00000000-0100 gives 256.
    for (qsizetype i = 0; i < 13; ++i) {
        if (i == 8)
            continue;
        const int digit = hexValue(uuid[i]);
        if (digit < 0)
            return false;
        time = time * 16 + digit;
    }
    return time <= nowMs + kMessageUuidLeadMs;
}

bool isTimelyMessageUuid(QStringView uuid) {
    return isTimelyMessageUuid(uuid, QDateTime::currentMSecsSinceEpoch());
}

} // namespace vesk::devserver
