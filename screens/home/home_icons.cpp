/*
 * Draws icons from painter primitives and offers them as pixmaps, as icons and on a round button.
 * Each request goes through glyphPixmap, which prepares a transparent pixmap and scales the
 * 24-unit grid to the wanted size before drawGlyph runs. Some glyphs cut holes by clearing pixels,
 * so drawGlyph needs that separate pixmap: straight on a widget it would erase the background as
 * well. Nothing is cached, so the button draws its glyph anew at each paint.
 */
#include "home_icons.h"

#include "ui/buttons.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vesk {

namespace {

void person(QPainter& p, const QPointF& head, qreal radius, qreal shoulders) {
    p.drawEllipse(head, radius, radius);
    // The chord shows only the upper half of this box, as shoulders with a flat base. For a head
    // at (9, 8) with radius 3 and shoulders 5, the box starts at y 12.8 and is 8 high, so the base
    // lies at 16.8. Angles are in sixteenths of a degree.
    const QRectF body(head.x() - shoulders, head.y() + radius * 1.6, shoulders * 2, shoulders * 1.6);
    p.drawChord(body, 0, 180 * 16);
}

void plus(QPainter& p, const QPointF& centre, qreal half) {
    p.drawLine(QPointF(centre.x() - half, centre.y()), QPointF(centre.x() + half, centre.y()));
    p.drawLine(QPointF(centre.x(), centre.y() - half), QPointF(centre.x(), centre.y() + half));
}

// Draws on a 24 x 24 grid.
void drawGlyph(QPainter& p, Glyph glyph, const QColor& color) {
    // The common starting state. Cases change the pen, brush or composition mode and don't restore
    // them, so a painter should draw one glyph only.
    QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Menu:
        for (const qreal y : {6.0, 12.0, 18.0})
            p.drawLine(QPointF(3, y), QPointF(21, y));
        break;
    case Glyph::AddCircle:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 12), 10, 10);
        // Clear mode makes the plus a transparent hole in the disc, through which the background
        // shows. The pen has to come back first, since the disc was filled without one and NoPen
        // would draw no lines.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(pen);
        plus(p, QPointF(12, 12), 5);
        break;
    case Glyph::AddCircleOutline:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        plus(p, QPointF(12, 12), 4.5);
        break;
    case Glyph::Search:
        p.drawEllipse(QPointF(10, 10), 6, 6);
        // The painter holds its own copy of the pen, so a new width counts only after another
        // setPen. The handle starts just past the circle, whose edge on the diagonal is at about
        // 10 + 6 × 0.71 = 14.2.
        pen.setWidthF(2.5);
        p.setPen(pen);
        p.drawLine(QPointF(14.5, 14.5), QPointF(20.5, 20.5));
        break;
    case Glyph::MoreVert:
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        for (const qreal y : {5.0, 12.0, 19.0})
            p.drawEllipse(QPointF(12, y), 2, 2);
        break;
    case Glyph::Devices:
        p.drawRoundedRect(QRectF(2, 5, 13, 10), 1, 1);
        p.drawLine(QPointF(5, 19), QPointF(12, 19));
        p.drawRoundedRect(QRectF(17, 8, 5, 11), 1, 1);
        break;
    case Glyph::GroupAdd:
        pen.setWidthF(1.6);
        p.setPen(pen);
        person(p, QPointF(9, 8), 3, 5);
        person(p, QPointF(16, 9), 2.4, 3.6);
        plus(p, QPointF(20, 4), 2.5);
        break;
    case Glyph::VideoChat: {
        p.drawRoundedRect(QRectF(2, 6, 13, 12), 2, 2);
        QPainterPath lens;
        lens.moveTo(15, 11);
        lens.lineTo(22, 7);
        lens.lineTo(22, 17);
        lens.lineTo(15, 13);
        lens.closeSubpath();
        p.setBrush(color);
        p.drawPath(lens);
        break;
    }
    case Glyph::Edit: {
        QPainterPath pen3;
        pen3.moveTo(4, 20);
        pen3.lineTo(5, 15);
        pen3.lineTo(16, 4);
        pen3.lineTo(20, 8);
        pen3.lineTo(9, 19);
        pen3.closeSubpath();
        p.drawPath(pen3);
        // Both ends lie on the long edges of the body, where x + y is 20 and 28, so the line
        // crosses it exactly.
        p.drawLine(QPointF(13.5, 6.5), QPointF(17.5, 10.5));
        break;
    }
    case Glyph::Group:
        pen.setWidthF(1.6);
        p.setPen(pen);
        person(p, QPointF(12, 8), 3, 5);
        person(p, QPointF(5, 10), 2.2, 3.2);
        person(p, QPointF(19, 10), 2.2, 3.2);
        break;
    case Glyph::Settings: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // Eight teeth, 45 degrees apart. save and restore keep the turns from adding up. Each
        // tooth reaches from 5.5 to 10.5 from the centre, and the disc of radius 7 drawn next
        // covers its inner end.
        for (int i = 0; i < 8; ++i) {
            p.save();
            p.translate(12, 12);
            p.rotate(i * 45.0);
            p.drawRoundedRect(QRectF(-2, -10.5, 4, 5), 1, 1);
            p.restore();
        }
        p.drawEllipse(QPointF(12, 12), 7, 7);
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.drawEllipse(QPointF(12, 12), 3, 3);
        break;
    }
    case Glyph::Forum:
        p.drawRoundedRect(QRectF(2, 3, 14, 10), 2, 2);
        p.drawLine(QPointF(5, 13), QPointF(4, 17));
        p.drawLine(QPointF(4, 17), QPointF(9, 13));
        // Left open at both ends, so this second bubble seems to pass behind the first, whose box
        // ends at x 16 and y 13.
        p.drawPolyline(QPolygonF({QPointF(18, 7), QPointF(22, 7), QPointF(22, 17), QPointF(20, 17),
                                  QPointF(20, 21), QPointF(16, 17), QPointF(8, 17), QPointF(8, 15)}));
        break;
    case Glyph::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        // No pen for the dot: the 2-unit stroke would widen its radius from 1.3 to 2.3.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(12, 7.5), 1.3, 1.3);
        break;
    case Glyph::Back:
        p.drawLine(QPointF(4, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
        break;
    case Glyph::ChatBubble: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
        p.drawPath(bubble);
        p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(6, 21), QPointF(11, 17)}));
        break;
    }
    case Glyph::Screen:
        p.drawRoundedRect(QRectF(2, 4, 20, 13), 1.5, 1.5);
        p.drawLine(QPointF(8, 20), QPointF(16, 20));
        break;
    case Glyph::Leave:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 7), QPointF(21, 12), QPointF(16, 17)}));
        break;
    }
}

} // namespace

QPixmap glyphPixmap(Glyph glyph, const QColor& color, int size, qreal devicePixelRatio) {
    // Rounded up to whole device pixels so the edge isn't cut: size 18 at ratio 1.25 is 22.5 and
    // becomes 23.
    QPixmap pixmap(qCeil(size * devicePixelRatio), qCeil(size * devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined until filled, and the clearing glyphs need transparency.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The device ratio is already set on the pixmap, so the scale deals with size alone: at 48 the
    // factor is 2.
    p.scale(size / 24.0, size / 24.0);
    drawGlyph(p, glyph, color);
    return pixmap;
}

QIcon glyphIcon(Glyph glyph, const QColor& color, int size) {
    // Holds a plain and a double-density pixmap, so QIcon can choose one to suit the screen.
    QIcon icon;
    icon.addPixmap(glyphPixmap(glyph, color, size, 1.0));
    icon.addPixmap(glyphPixmap(glyph, color, size, 2.0));
    return icon;
}

GlyphButton::GlyphButton(Glyph glyph, QWidget* parent) : QToolButton(parent), glyph_(glyph) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    setFocusPolicy(Qt::TabFocus);
}

void GlyphButton::setGlyph(Glyph glyph) {
    if (glyph_ != glyph) {
        glyph_ = glyph;
        update();
    }
}

void GlyphButton::setGlyphColor(const QColor& color) {
    color_ = color;
    update();
}

void GlyphButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Until setGlyphColor gives a valid colour, the button follows the palette.
    const QColor color = color_.isValid() ? color_ : palette().color(QPalette::ButtonText);
    if (underMouse() || isDown()) {
        QColor wash = color;
        wash.setAlphaF(isDown() ? 0.2 : 0.1);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(rect().adjusted(1, 1, -1, -1));
    }
    const QPixmap glyph = glyphPixmap(glyph_, color, 24, devicePixelRatioF());
    p.drawPixmap(QPointF((width() - 24) / 2.0, (height() - 24) / 2.0), glyph);
    if (hasFocus())
        paintFocusRing(p, rect(), color, height() / 2.0);
}

void GlyphButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        // click() emits at once, unlike the drawer row's animateClick, and nothing touches the
        // button afterwards.
        click();
        return;
    }
    QToolButton::keyPressEvent(event);
}

} // namespace vesk
