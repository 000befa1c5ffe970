// Contrast of two colours as the accessibility guidelines measure it, so that the themes can be
// checked and the logo can tell when it needs a ring.
#pragma once

#include <QColor>

namespace vesk {

// Relative luminance of an opaque colour, 0 (black) to 1 (white).
double relativeLuminance(const QColor& color);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white.
double contrastRatio(const QColor& a, const QColor& b);
// A colour with alpha drawn over an opaque background.
QColor composite(const QColor& over, const QColor& background);

// The least ratio of body text and of large text or icons.
constexpr double kTextContrast = 4.5;
constexpr double kLargeContrast = 3.0;

} // namespace vesk
