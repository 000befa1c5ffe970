/*
 * Draws the meeting icons as vector strokes and wraps them in a flat button. The button keeps a
 * glyph and an optional colour; changing either schedules a repaint, which layers a hover or press
 * wash, the glyph and the focus ring, in that order. The glyph shapes are fixed on a 24-unit grid,
 * and the painter is moved to centre that grid in the button.
 */
#include "meeting_icons.h"

#include "ui/buttons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

// Draws on a 24 x 24 grid.
void drawGlyph(QPainter& p, MeetingGlyph glyph, const QColor& color) {
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case MeetingGlyph::Back:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        // The head's tip is the left end of the shaft, and both its arms run 7 units back and 7 up
        // or down.
        p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
        break;
    case MeetingGlyph::ChatBubble: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
        p.drawPath(bubble);
        // The tail starts and ends at y = 17, the lower edge of the bubble (4 + 13).
        p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(6, 21), QPointF(11, 17)}));
        break;
    }
    case MeetingGlyph::Screen:
        p.drawRoundedRect(QRectF(2, 4, 20, 13), 1.5, 1.5);
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    case MeetingGlyph::VideoCamera: {
        p.drawRoundedRect(QRectF(2, 6, 13, 12), 2, 2);
        QPainterPath lens;
        // x = 15 is the right edge of the camera body (2 + 13), so the lens touches it.
        lens.moveTo(15, 11);
        lens.lineTo(22, 7);
        lens.lineTo(22, 17);
        lens.lineTo(15, 13);
        lens.closeSubpath();
        // Set only after the body is drawn, which keeps the body an outline and fills the lens
        // alone. The brush stays set on return; the caller restores the painter.
        p.setBrush(color);
        p.drawPath(lens);
        break;
    }
    case MeetingGlyph::Leave:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 7), QPointF(21, 12), QPointF(16, 17)}));
        break;
    }
}

} // namespace

MeetingIconButton::MeetingIconButton(MeetingGlyph glyph, QWidget* parent)
    : QToolButton(parent), glyph_(glyph) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    setFocusPolicy(Qt::StrongFocus);
}

void MeetingIconButton::setGlyph(MeetingGlyph glyph) {
    if (glyph_ != glyph) {
        glyph_ = glyph;
        update();
    }
}

void MeetingIconButton::setGlyphColor(const QColor& color) {
    // An invalid colour brings back the palette's button text colour at the next paint.
    color_ = color;
    update();
}

void MeetingIconButton::keyPressEvent(QKeyEvent* event) {
    // Space is the button's own key; Enter presses it too.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // click() goes through the normal press and release, so receivers of clicked() cannot tell
        // Enter from the mouse.
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

void MeetingIconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = color_.isValid() ? color_ : palette().color(QPalette::ButtonText);
    if (underMouse() || isDown()) {
        QColor wash = color;
        // Pressed wins over hovered. The wash takes the glyph's colour, so it shows on light and
        // dark bars alike.
        wash.setAlphaF(isDown() ? 0.2 : 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    // drawGlyph changes pen and brush, and the origin moves; the focus ring below needs the
    // button's own coordinates back.
    p.save();
    // In the fixed 40 px button this is an offset of 8 px on each side.
    p.translate((width() - 24) / 2.0, (height() - 24) / 2.0);
    drawGlyph(p, glyph_, color);
    p.restore();
    if (hasFocus())
        paintFocusRing(p, rect(), color, height() / 2.0);
}

} // namespace vesk
