/*
 * Paints two push buttons by hand, one a filled pill and the other bare text that underlines under
 * the pointer. Both look their colours up in the palette at each paint, and both end with the
 * shared focus ring while they hold focus. Their size hints add kRingRoom on every side, so the
 * ring fits inside the widget's own rectangle.
 */
#include "buttons.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

// Room round the face of a button for its focus ring.
constexpr int kRingRoom = 4;
constexpr qreal kRingWidth = 2;

} // namespace

void paintFocusRing(QPainter& painter, const QRectF& bounds, const QColor& color, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, kRingWidth));
    // A pen is centred on its path, so insetting by half its width, here 1, keeps the whole stroke
    // inside bounds.
    const qreal half = kRingWidth / 2;
    painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius, radius);
    painter.restore();
}

FilledButton::FilledButton(QWidget* parent) : QPushButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() test in
    // paintEvent relies on.
    setAttribute(Qt::WA_Hover);
    // The focus ring is drawn on the page, in the page's text colour.
    setForegroundRole(QPalette::WindowText);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FilledButton::setRoles(QPalette::ColorRole face, QPalette::ColorRole label) {
    face_ = face;
    label_ = label;
    update();
}

QSize FilledButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // A label 80 wide gives 80 + 40 + 8 = 128 by 36 + 8 = 44.
    return QSize(metrics.horizontalAdvance(text()) + 40 + 2 * kRingRoom, 36 + 2 * kRingRoom);
}

QSize FilledButton::minimumSizeHint() const {
    return sizeHint();
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF face = QRectF(rect()).adjusted(kRingRoom, kRingRoom, -kRingRoom, -kRingRoom);
    const qreal radius = face.height() / 2;
    QColor fill = pal.color(face_);
    QColor label = pal.color(label_);
    if (!isEnabled()) {
        fill = pal.color(QPalette::Disabled, QPalette::Button);
        label = pal.color(QPalette::Disabled, QPalette::ButtonText);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(face, radius, radius);
    // The wash is the label colour at 20% when pressed, 10% when hovered, laid before the text so
    // the label stays unveiled.
    if (isEnabled() && (isDown() || underMouse())) {
        QColor wash = label;
        wash.setAlphaF(isDown() ? 0.2f : 0.1f);
        p.setBrush(wash);
        p.drawRoundedRect(face, radius, radius);
    }
    p.setPen(label);
    p.setFont(font());
    p.drawText(face, Qt::AlignCenter, text());
    // The ring sits outside the face, on the page, so it is drawn in the page's text colour.
    if (hasFocus())
        paintFocusRing(p, rect(), pal.color(foregroundRole()), radius + kRingRoom);
}

TextButton::TextButton(QPalette::ColorRole role, QWidget* parent) : QPushButton(parent), role_(role) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setForegroundRole(QPalette::WindowText);
    setFlat(true);
}

QSize TextButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 16 + 2 * kRingRoom,
                 metrics.height() + 8 + 2 * kRingRoom);
}

QSize TextButton::minimumSizeHint() const {
    return sizeHint();
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    QFont label = font();
    label.setUnderline(isEnabled() && (underMouse() || isDown()));
    p.setFont(label);
    // An enabled button takes the Active group even in an inactive window, so its text colour
    // holds there.
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, role_));
    p.drawText(rect(), Qt::AlignCenter, text());
    if (hasFocus())
        paintFocusRing(p, rect(), pal.color(foregroundRole()), 6);
}

} // namespace vesk
