#include "media_seam.h"

#include "conversation/media/media_box.h"

#include <algorithm>
#include <QPainter>

namespace vesk {

bool MediaContent::handles(const MessageRecord& record) const {
    return record.kind == QLatin1String("image") || record.kind == QLatin1String("video");
}

QSize MediaContent::boxSize(const MessageRecord& record, int width, int screenHeight) const {
    // A box of 400 by 300 with a width of 200 is scaled by 0.5 to 200 by 150. A width of zero or
    // less leaves the box as it is.
    QSizeF box = mediaBoxSize(record, screenHeight);
    // A pane narrower than the kind's widest box shrinks it further, keeping its aspect ratio.
    if (box.width() > width && width > 0)
        box *= qreal(width) / box.width();
    return box.toSize();
}

void MediaContent::paint(QPainter& painter, const QRect& box, const MessageRecord& record,
                         const QPalette& palette) {
    painter.save();
    painter.fillRect(box, palette.color(QPalette::AlternateBase));
    painter.setPen(palette.color(QPalette::PlaceholderText));
    // `drawRect` with a one-pixel pen reaches one pixel past the rectangle at the right and
    // bottom, hence the -1.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const QString text = record.kind + u'\n' + record.fileName.value_or(QString());
    painter.drawText(box.adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap, text);
    painter.restore();
}

// Mouse and keyboard share one path, so a subclass that overrides only `activate` gets both.
void MediaContent::click(const MessageRecord& record, const QRect&, QPoint, QWidget* context) {
    activate(record, context);
}

void MediaContent::activate(const MessageRecord&, QWidget*) {}

QWidget* MediaContent::liveWidget(const MessageRecord&, QWidget*) {
    return nullptr;
}

QString MediaContent::stateName(const MessageRecord&) {
    return {};
}

bool MediaContent::paintSaveControl(QPainter&, const QRect&, const MessageRecord&, const QPalette&) {
    return false;
}

bool MediaContent::saveFile(const MessageRecord&, QWidget*) {
    return false;
}

} // namespace vesk
