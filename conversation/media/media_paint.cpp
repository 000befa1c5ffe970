/*
 * Draws the media boxes and save controls of message rows with plain QPainter shapes and supplies
 * the matching state names in Chinese or English. paintMediaBox layers its output: the picture or
 * a placeholder first, then one overlay on a dark disc, all clipped to rounded corners. The small
 * helpers set pen and brush themselves and leave them changed; the two public paint functions save
 * and restore the painter around them. The progress ring is shared by both.
 */
#include "media_paint.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

// Diameters of the control disc and the progress ring, in the painter's logical units.
constexpr qreal kControlSize = 30;
constexpr qreal kRingSize = 20;

void paintHourglass(QPainter& p, const QPointF& centre, qreal size, const QColor& color) {
    const qreal h = size / 2;
    const qreal w = size * 0.35;
    QPainterPath glass;
    // The corners are joined top left, top right, bottom left, bottom right, so the sides cross at
    // the centre and form two triangles. At size 24 the glass is 24 high and 16.8 wide.
    glass.moveTo(centre.x() - w, centre.y() - h);
    glass.lineTo(centre.x() + w, centre.y() - h);
    glass.lineTo(centre.x() - w, centre.y() + h);
    glass.lineTo(centre.x() + w, centre.y() + h);
    glass.closeSubpath();
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(glass);
    // The top and bottom bars reach 2 units past the glass on either side.
    p.drawLine(QPointF(centre.x() - w - 2, centre.y() - h), QPointF(centre.x() + w + 2, centre.y() - h));
    p.drawLine(QPointF(centre.x() - w - 2, centre.y() + h), QPointF(centre.x() + w + 2, centre.y() + h));
}

void paintBroken(QPainter& p, const QPointF& centre, qreal size, const QColor& color) {
    // The frame is a 5 by 4 rectangle: size 24 gives 24 by 19.2. The crack's points below are
    // fractions of the same size, so it scales along.
    const QRectF frame(centre.x() - size / 2, centre.y() - size * 0.4, size, size * 0.8);
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(frame, 3, 3);
    // A crack across the frame.
    QPainterPath crack;
    crack.moveTo(frame.left() + size * 0.55, frame.top());
    crack.lineTo(frame.left() + size * 0.45, frame.center().y());
    crack.lineTo(frame.left() + size * 0.6, frame.center().y() + size * 0.1);
    crack.lineTo(frame.left() + size * 0.5, frame.bottom());
    p.drawPath(crack);
}

// A disc behind the control so it reads on any thumbnail.
void paintDisc(QPainter& p, const QPointF& centre, qreal size) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 140));
    p.drawEllipse(centre, size / 2, size / 2);
}

void paintPlay(QPainter& p, const QPointF& centre) {
    paintDisc(p, centre, kControlSize);
    // The circle has radius 13.5 and a pen 2 wide, so its outer edge lies at 14.5, just within the
    // disc's 15.
    const qreal r = kControlSize / 2 - 1.5;
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, r, r);
    QPainterPath triangle;
    // The tip reaches 7 to the right but the base only 4 to the left. This puts the triangle's
    // centre of mass within half a unit of the circle's centre, so it looks centred.
    triangle.moveTo(centre.x() - 4, centre.y() - 7);
    triangle.lineTo(centre.x() + 7, centre.y());
    triangle.lineTo(centre.x() - 4, centre.y() + 7);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(triangle);
}

void paintCloudDownload(QPainter& p, const QPointF& centre) {
    paintDisc(p, centre, kControlSize + 6);
    QPainterPath cloud;
    // The cloud and its arrow are both placed from this point, 2 units above the disc's centre, so
    // they move together.
    const QPointF c = centre + QPointF(0, -2);
    cloud.addEllipse(QPointF(c.x() - 6, c.y() + 2), 6, 5);
    cloud.addEllipse(QPointF(c.x() + 1, c.y() - 2), 7, 7);
    cloud.addEllipse(QPointF(c.x() + 8, c.y() + 3), 5, 4.5);
    cloud.addRect(QRectF(c.x() - 6, c.y() + 2, 14, 5));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // simplified() merges the overlapping shapes into one outline. Under the path's default
    // odd-even fill, areas covered twice would otherwise stay empty.
    p.drawPath(cloud.simplified());
    QPen arrow(QColor(0, 0, 0, 200), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.drawLine(QPointF(c.x() + 1, c.y() - 4), QPointF(c.x() + 1, c.y() + 5));
    p.drawLine(QPointF(c.x() - 2.5, c.y() + 1.5), QPointF(c.x() + 1, c.y() + 5));
    p.drawLine(QPointF(c.x() + 4.5, c.y() + 1.5), QPointF(c.x() + 1, c.y() + 5));
}

void paintRing(QPainter& p, const QRectF& rect, int percent, const QColor& track, const QColor& color,
               qreal stroke) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(track, stroke));
    // A pen is centred on its path, so the circle is drawn half a stroke inside. With rect 20 wide
    // and stroke 3 the circle is 17 wide and its outer edge still meets rect.
    const QRectF inner = rect.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    p.drawEllipse(inner);
    // The flat cap ends the arc at its exact angle, where a round one would run past it.
    p.setPen(QPen(color, stroke, Qt::SolidLine, Qt::FlatCap));
    // Qt measures arcs in sixteenths of a degree, anticlockwise when positive. The start at 90 *
    // 16 is twelve o'clock, and the minus sign runs the arc clockwise: 25 percent gives -1440, a
    // quarter turn.
    const int span = -int(qBound(0, percent, 100) * 360 * 16 / 100);
    p.drawArc(inner, 90 * 16, span);
}

} // namespace

// The square around the play disc. A box of 300 by 200 at the origin gives a square of 30 at (135,
// 85). It is not cut to the box, so in a smaller one it reaches outside.
QRectF mediaControlRect(const QRectF& box) {
    return QRectF(box.center().x() - kControlSize / 2, box.center().y() - kControlSize / 2, kControlSize,
                  kControlSize);
}

void paintMediaBox(QPainter& p, const QRectF& box, const MediaBoxContent& content, const QPalette& palette) {
    if (box.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(box, 8, 8);
    // The clip holds for the overlay too, so a disc larger than the box is cut at its rounded
    // edge. The save and restore pair keeps it from the caller's later drawing.
    p.setClipPath(clip);
    const QColor placeholderText = palette.color(QPalette::PlaceholderText);
    if (content.picture.isNull()) {
        p.fillRect(box, palette.color(QPalette::AlternateBase));
        // At most 24, and at most 60 percent of the shorter side: a box 300 by 30 gets an icon of
        // 18.
        const qreal size = std::min<qreal>(24, std::min(box.width(), box.height()) * 0.6);
        if (content.broken)
            paintBroken(p, box.center(), size, placeholderText);
        else
            paintHourglass(p, box.center(), size, placeholderText);
    } else {
        // The picture is stretched to fill the box, so its proportions hold only if the box has
        // the same ones.
        p.drawImage(box, content.picture);
    }
    switch (content.overlay) {
    case MediaBoxContent::Overlay::None:
        break;
    case MediaBoxContent::Overlay::Play:
        paintPlay(p, box.center());
        break;
    case MediaBoxContent::Overlay::Download:
        paintCloudDownload(p, box.center());
        break;
    case MediaBoxContent::Overlay::Progress: {
        // The ring of 20 sits in a disc of 30, leaving a dark margin of 5 around it.
        paintDisc(p, box.center(), kRingSize + 10);
        const QRectF ring(box.center().x() - kRingSize / 2, box.center().y() - kRingSize / 2, kRingSize,
                          kRingSize);
        paintRing(p, ring, content.percent, QColor(255, 255, 255, 70), Qt::white, 3);
        break;
    }
    }
    p.restore();
}

void paintSaveControl(QPainter& p, const QRectF& rect, std::optional<int> downloading,
                      const QPalette& palette) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette.color(QPalette::Text);
    // A square of fixed size centred in rect, whatever the shape of rect.
    const QRectF square(rect.center().x() - kSaveControlSize / 2.0,
                        rect.center().y() - kSaveControlSize / 2.0, kSaveControlSize, kSaveControlSize);
    // Tests whether a percent is present, not its value: at 0 the ring is drawn with its track
    // alone.
    if (downloading) {
        // Drawn in the text colour: the highlight colour can sit close to the bubble's in a dark theme.
        QColor track = color;
        track.setAlphaF(0.25f);
        paintRing(p, square.adjusted(3, 3, -3, -3), *downloading, track, color, 2.5);
    } else {
        QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        const QPointF c = square.center();
        p.drawLine(QPointF(c.x(), c.y() - 7), QPointF(c.x(), c.y() + 4));
        p.drawLine(QPointF(c.x() - 5, c.y() - 1), QPointF(c.x(), c.y() + 4));
        p.drawLine(QPointF(c.x() + 5, c.y() - 1), QPointF(c.x(), c.y() + 4));
        p.drawLine(QPointF(c.x() - 7, c.y() + 8), QPointF(c.x() + 7, c.y() + 8));
    }
    p.restore();
}

// Overlay::None yields an empty string, which stands for no state to name.
QString mediaOverlayName(MediaBoxContent::Overlay overlay, bool isChinese) {
    switch (overlay) {
    case MediaBoxContent::Overlay::Play:
        return isChinese ? QStringLiteral("播放") : QStringLiteral("Play");
    case MediaBoxContent::Overlay::Download:
        return isChinese ? QStringLiteral("下载") : QStringLiteral("Download");
    case MediaBoxContent::Overlay::Progress:
        return isChinese ? QStringLiteral("正在下载") : QStringLiteral("Downloading");
    case MediaBoxContent::Overlay::None:
        break;
    }
    return {};
}

// While downloading, the wording matches that of the Progress overlay in mediaOverlayName; a
// change to one should be made in both.
QString saveControlName(bool downloading, bool isChinese) {
    if (downloading)
        return isChinese ? QStringLiteral("正在下载") : QStringLiteral("Downloading");
    return isChinese ? QStringLiteral("保存") : QStringLiteral("Save");
}

} // namespace vesk
