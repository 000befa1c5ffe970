#include "uuid.h"

#include <array>
#include <chrono>
#include <mutex>
#include <QRandomGenerator>
#include <QUuid>

namespace vesk {

namespace {

QString formatUuid(const std::array<quint8, 16>& b) {
    static const char digits[] = "0123456789abcdef";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += QLatin1Char('-');
        out += QLatin1Char(digits[b[i] >> 4]);
        out += QLatin1Char(digits[b[i] & 0xf]);
    }
    return out;
}

} // namespace

QString newUuidV7() {
    // The 12-bit rand_a field doubles as a counter within one millisecond (the monotonic method),
    // so two messages sent in the same millisecond keep their order.
    static std::mutex lock;
    static qint64 lastMs = -1;
    static quint16 counter = 0;

    std::array<quint8, 16> b{};
    QRandomGenerator::system()->generate(b.begin(), b.end());

    qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    {
        std::lock_guard guard(lock);
        if (ms <= lastMs) {
            ms = lastMs;
            if (++counter > 0x0fff) {
                ++ms;
                counter = 0;
            }
        } else {
            counter = (b[6] << 8 | b[7]) & 0x07ff; // random start, room left to count up
        }
        lastMs = ms;
    }

    for (int i = 0; i < 6; ++i)
        b[i] = quint8(ms >> (40 - 8 * i));
    b[6] = quint8(0x70 | ((counter >> 8) & 0x0f));
    b[7] = quint8(counter & 0xff);
    b[8] = quint8(0x80 | (b[8] & 0x3f));
    return formatUuid(b);
}

QString newUuidV4() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

} // namespace vesk
