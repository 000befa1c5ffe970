/*
 * Renders the logo at the screen's real pixel density and puts a ring round it where its navy
 * contrasts too little with the background. LogoView asks for its background at each paint and
 * renders again only when that colour or the pixel ratio has changed.
 */
#include "logo.h"

#include "contrast.h"
#include "toolkit/binding.h"

#include <QPainter>
#include <QPaintEvent>

namespace vesk {

namespace {

constexpr qreal kRingWidth = 3;

// Loaded on the first call and then kept, even when loading failed: logoPixmap() then returns a
// null pixmap every time.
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
    // A size of 40 at a ratio of 1.5 gives 60 pixels; with a ring, 4.5 go on each side and the
    // disc is 51 wide.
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
    // Set only after drawing, which counts in real pixels. Set earlier, it would scale the
    // painter's coordinates and push the logo past the edges.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

LogoView::LogoView(int size, QPalette::ColorRole background, QWidget* parent)
    : QWidget(parent), size_(size),
      background_([background](const QPalette& palette) { return palette.color(background); }) {
    setFixedSize(size, size);
    setAccessibleName(QStringLiteral("Vesk"));
}

void LogoView::setBackground(Background background) {
    background_ = std::move(background);
    update();
}

QColor LogoView::background() const {
    // Reads the current palette on each call. The function must not be empty, or std::function
    // throws here.
    return background_(palette());
}

void LogoView::paintEvent(QPaintEvent*) {
    const QColor behind = background();
    if (cached_.isNull() || behind != cachedFor_ || cached_.devicePixelRatio() != devicePixelRatioF()) {
        cached_ = logoPixmap(size_, behind, devicePixelRatioF());
        cachedFor_ = behind;
    }
    if (!cached_.isNull())
        QPainter(this).drawPixmap(QPointF(0, 0), cached_);
}

} // namespace vesk
