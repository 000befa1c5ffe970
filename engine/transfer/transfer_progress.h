// The whole percentage a progress ring shows for a transfer.
#pragma once

#include <optional>
#include <QtGlobal>

namespace vesk {

// done × 100 / total in floating point, truncated and kept within 0 to 100. A total of 0 (an
// empty file, or a reply announcing nothing) counts as complete rather than dividing by zero;
// an unknown total gives none.
std::optional<int> transferPercent(qint64 done, std::optional<qint64> total);

} // namespace vesk
