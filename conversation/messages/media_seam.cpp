#include "media_seam.h"

#include <algorithm>
#include <QPainter>

namespace vesk {

bool MediaContent::handles(const MessageRecord& record) const {
    return record.kind == QLatin1String("image") || record.kind == QLatin1String("video");
}

QSize mediaBoxSize(const MessageRecord& record, int width, int screenHeight) {
    const double limitWidth = std::min(record.kind == QLatin1String("video") ? 500 : 300, std::max(width, 1));
    const double limitHeight = std::max(1.0, screenHeight * 0.7);
    double w = record.width.value_or(0);
    double h = record.height.value_or(0);
    if (w <= 0 || h <= 0)
        w = h = limitWidth;
    const double scale = std::min({1.0, limitWidth / w, limitHeight / h});
    return QSize(std::max(1, int(w * scale)), std::max(1, int(h * scale)));
}

QSize MediaContent::boxSize(const MessageRecord& record, int width, int screenHeight) const {
    return mediaBoxSize(record, width, screenHeight);
}

void MediaContent::paint(QPainter& painter, const QRect& box, const MessageRecord& record,
                         const QPalette& palette) const {
    painter.save();
    painter.fillRect(box, palette.color(QPalette::AlternateBase));
    painter.setPen(palette.color(QPalette::PlaceholderText));
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const QString text = record.kind + u'\n' + record.fileName.value_or(QString());
    painter.drawText(box.adjusted(6, 6, -6, -6), Qt::AlignCenter | Qt::TextWordWrap, text);
    painter.restore();
}

void MediaContent::activate(const MessageRecord&, QWidget*) {}

QWidget* MediaContent::liveWidget(const MessageRecord&, QWidget*) {
    return nullptr;
}

} // namespace vesk
