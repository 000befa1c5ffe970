// The product logo, a navy disc. On a background where the disc would melt away, it gets a light
// ring so that its outline stays visible.
#pragma once

#include <QColor>
#include <QPixmap>

namespace vesk {

// The navy of the disc, and the ring drawn round it on backgrounds too close to it.
inline const QColor kLogoNavy{0x1F, 0x2A, 0x44};
inline const QColor kLogoRing{0x9E, 0x9E, 0x9E};

// Whether the disc alone stands out from the background (3:1, as for icons).
bool logoNeedsRing(const QColor& background);
// The logo scaled to size × size for the background it is drawn on; a null pixmap when the asset
// is missing.
QPixmap logoPixmap(int size, const QColor& background, qreal devicePixelRatio = 1.0);

} // namespace vesk
