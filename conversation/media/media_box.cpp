/*
 * Computes the display size of an image or video by applying a width limit and then a height
 * limit, each scaling both sides by one factor.
 */
#include "media_box.h"

namespace vesk {

qreal mediaMaxWidth(const QString& kind, MediaPlatform platform) {
    const bool phone = platform == MediaPlatform::Phone;
    if (kind == QLatin1String("image"))
        return phone ? 200 : 300;
    if (kind == QLatin1String("video"))
        return phone ? 280 : 500;
    return 0;
}

QSizeF mediaBoxSize(const MessageRecord& record, qreal windowHeight, MediaPlatform platform) {
    const qreal maxWidth = mediaMaxWidth(record.kind, platform);
    const qint64 w = record.width.value_or(0);
    const qint64 h = record.height.value_or(0);
    if (maxWidth <= 0 || w <= 0 || h <= 0)
        return {};
    qreal width = qreal(w);
    qreal height = qreal(h);
    if (width > maxWidth) {
        height *= maxWidth / width;
        width = maxWidth;
    }
    // An image of 1200 by 1600 on the desktop is now 300 by 400. In a window 400 high the limit is
    // 280, giving 210 by 280. A window height of zero or less skips this step.
    const qreal maxHeight = 0.7 * windowHeight;
    if (maxHeight > 0 && height > maxHeight) {
        width *= maxHeight / height;
        height = maxHeight;
    }
    return {width, height};
}

} // namespace vesk
