/*
 * Turns sRGB colours into luminances and two luminances into a ratio that is the same whichever
 * colour comes first. Neither step looks at alpha, so a translucent colour has to go through
 * composite() before it is measured.
 */
#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor& color) {
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor& over, const QColor& background) {
    const QColor top = over.toRgb();
    const QColor bottom = background.toRgb();
    const double alpha = top.alphaF();
    // At alpha 0.5, white over black mixes to 1 * 0.5 + 0 * 0.5 = 0.5 in each channel.
    const auto mix = [alpha](double a, double b) { return a * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(float(mix(top.redF(), bottom.redF())), float(mix(top.greenF(), bottom.greenF())),
                            float(mix(top.blueF(), bottom.blueF())));
}

} // namespace vesk
