// Decoding of received pictures, which come from other members and may be hostile: a header that
// claims a huge size (a decompression bomb) or a file cut short gets a clear failure, never an
// unbounded allocation or a half-grey picture.
#pragma once

#include "transfer/media_lookups.h"

#include <QImage>
#include <QSize>

namespace vesk {

// The most pixels a picture's header may claim; a larger one is refused before decoding.
inline constexpr qint64 kMaxImagePixels = 64LL * 1000 * 1000;
// The most memory the decoder may allocate for one picture.
inline constexpr int kImageAllocationLimitMiB = 256;

// The picture of a local copy (a file or bytes), with its orientation tag applied, scaled while
// decoding to fit inside `bound` (keeping its aspect ratio, never enlarged); an empty bound decodes
// it whole. Throws Failure (kind Decoding) with a clear text for an unknown format, a picture too
// large to decode, a truncated or damaged file. Safe to call on any thread.
QImage decodeImage(const LocalCopy& copy, QSize bound = {});

} // namespace vesk
