/*
 * Turns a byte count and an optional total into a percentage, settling unknown, negative and zero
 * totals before dividing.
 */
#include "transfer_progress.h"

#include <algorithm>

namespace vesk {

std::optional<int> transferPercent(qint64 done, std::optional<qint64> total) {
    if (!total || *total < 0)
        return std::nullopt;
    if (*total == 0)
        return 100;
    const double percent = double(std::max<qint64>(done, 0)) * 100.0 / double(*total);
    return int(std::min(percent, 100.0));
}

} // namespace vesk
