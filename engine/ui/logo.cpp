#include "logo.h"

#include "contrast.h"
#include "toolkit/binding.h"

#include <QPainter>

namespace vesk {

namespace {

constexpr qreal kRingWidth = 3;

const QImage& logoImage() {
    static const QImage image(toolkit::assetPath(QStringLiteral("images/vesk_circle.png")));
    return image;
}

} // namespace

bool logoNeedsRing(const QColor& background) {
    return contrastRatio(kLogoNavy, background) < kLargeContrast;
}

QPixmap logoPixmap(int size, const QColor& background, qreal devicePixelRatio) {
    const QImage& image = logoImage();
    if (image.isNull())
        return {};
    const int pixels = qRound(size * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(0, 0, pixels, pixels);
    if (!logoNeedsRing(background)) {
        p.drawImage(whole, image);
    } else {
        // The ring takes the outer edge; the disc sits just inside it.
        const qreal ring = kRingWidth * devicePixelRatio;
        p.setPen(Qt::NoPen);
        p.setBrush(kLogoRing);
        p.drawEllipse(whole);
        p.drawImage(whole.adjusted(ring, ring, -ring, -ring), image);
    }
    p.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace vesk
