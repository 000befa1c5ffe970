/*
 * Paints text through a moving gradient and builds the start-up cover around it. A looping
 * animation gives a value from 0 to 1; each change schedules a repaint, which turns the value into
 * a gradient and uses it as the text's pen. The cover derives its colours from the application
 * palette: its background anew at each paint, the text colour pushed into the shimmer when the
 * palette changes.
 */
#include "shimmer_text.h"

#include "ui/logo.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int kLogoSize = 160;

// Maps an alignment to an x coordinate: -1 gives the left edge, 0 the middle, +1 the right edge.
// Values beyond that range land outside the bounds, which the sweep relies on.
qreal alignmentX(const QRectF& bounds, qreal alignment) {
    return bounds.left() + (alignment + 1) / 2 * bounds.width();
}

} // namespace

QLinearGradient shimmerGradient(const QRectF& bounds, qreal value, const QColor& color) {
    // For bounds from 0 to 100, value 0 gives p = -2 and a band from -75 to -25, value 0.5 one
    // from 25 to 75, and value 1 one from 125 to 175. The band is outside the text at both ends,
    // so the restart is not seen.
    const qreal p = 4 * value - 2;
    const qreal y = bounds.center().y();
    QLinearGradient gradient(QPointF(alignmentX(bounds, p - 0.5), y),
                             QPointF(alignmentX(bounds, p + 0.5), y));
    // Past its two ends the gradient keeps the end colour, so all text outside the band is faint.
    gradient.setSpread(QGradient::PadSpread);
    QColor faint = color;
    // Multiplied rather than set, so a colour that is already translucent stays in proportion.
    faint.setAlphaF(color.alphaF() * kShimmerFaintOpacity);
    gradient.setColorAt(0, faint);
    gradient.setColorAt(0.5, color);
    gradient.setColorAt(1, faint);
    return gradient;
}

ShimmerText::ShimmerText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color), controller_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("shimmerText"));
    setAccessibleName(text);
    setFont(font);
    controller_->setStartValue(0.0);
    controller_->setEndValue(1.0);
    controller_->setDuration(PeriodMs);
    controller_->setLoopCount(-1);
    connect(controller_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    controller_->start();
}

void ShimmerText::setColor(const QColor& color) {
    color_ = color;
    update();
}

qreal ShimmerText::value() const {
    return controller_->currentValue().toReal();
}

QSize ShimmerText::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text_) + 2, metrics.height());
}

void ShimmerText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    const QFontMetricsF metrics(font());
    const qreal textWidth = metrics.horizontalAdvance(text_);
    // The bounds are those of the measured text, not of the widget, so the sweep covers the same
    // share of the text however wide the widget is.
    const QRectF bounds((width() - textWidth) / 2, (height() - metrics.height()) / 2, textWidth,
                        metrics.height());
    // Drawing the glyphs with the gradient as their brush masks the gradient by the text.
    p.setPen(QPen(QBrush(shimmerGradient(bounds, value(), color_)), 0));
    p.drawText(bounds, Qt::AlignCenter, text_);
}

SplashOverlay::SplashOverlay(bool isChinese, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("splash"));
    setAttribute(Qt::WA_NoMousePropagation);
    setFocusPolicy(Qt::StrongFocus);

    auto* logo = new LogoView(kLogoSize, QPalette::Window, this);
    logo->setObjectName(QStringLiteral("splashLogo"));
    // The palette passed in is ignored: the logo has to match what paintEvent fills, which follows
    // the application palette.
    logo->setBackground([this](const QPalette&) { return background(dark()); });

    QFont font = this->font();
    font.setPixelSize(18);
    font.setBold(true);
    shimmer_ = new ShimmerText(isChinese ? QStringLiteral("零信任") : QStringLiteral("Zero-Trust"), font,
                               foreground(dark()), this);

    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(shimmer_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

bool SplashOverlay::dark() const {
    const QPalette palette = QApplication::palette();
    // Dark means that the window colour is darker than its text, so no theme flag is needed; equal
    // lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor SplashOverlay::background(bool dark) {
    return dark ? Qt::black : Qt::white;
}

QColor SplashOverlay::foreground(bool dark) {
    return dark ? Qt::white : Qt::black;
}

void SplashOverlay::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), background(dark()));
}

void SplashOverlay::changeEvent(QEvent* event) {
    // The shimmer stores its colour, so it must be told; the background needs nothing here.
    if (event->type() == QEvent::PaletteChange)
        shimmer_->setColor(foreground(dark()));
    QWidget::changeEvent(event);
}

bool SplashOverlay::event(QEvent* event) {
    switch (event->type()) {
    // Taps, wheels and keys stop here rather than reaching the screen beneath.
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Returning true without calling the base class ends the handling here, so the specific
        // mouse, wheel and key handlers do not run for these events.
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

} // namespace vesk
