// Identifiers made on this device.
#pragma once

#include <QString>

namespace vesk {

// A new UUID version 7 as lowercase text with hyphens: 48 bits of Unix time in milliseconds first,
// so that text order is creation order. Identifiers made in the same millisecond still increase.
QString newUuidV7();

// A new random UUID version 4 as lowercase text with hyphens.
QString newUuidV4();

} // namespace vesk
