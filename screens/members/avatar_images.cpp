/*
 * Paints a round avatar, or a letter in its place, and caches avatar images by key. image()
 * answers at once from the cache or starts a fetch; the fetch stores the pixmap and emits arrived,
 * so that the next image() call finds it. A key stays in asked_ even when its lookup fails, which
 * prevents a new lookup on each repaint.
 */
#include "avatar_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace vesk {

void paintAvatarCircle(QPainter& painter, const QRectF& bounds, const QPixmap& image, const QString& letter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath circle;
    circle.addEllipse(bounds);
    if (!image.isNull()) {
        painter.setClipPath(circle);
        // Works in device pixels to stay sharp. For a 40 pixel circle at ratio 2, a 200 x 100
        // image becomes 160 x 80, and source takes the middle 80 x 80 from x = 40.
        const QPixmap scaled = image.scaled(bounds.size().toSize() * painter.device()->devicePixelRatioF(),
                                            Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        const QSizeF want = bounds.size() * painter.device()->devicePixelRatioF();
        const QRectF source((scaled.width() - want.width()) / 2, (scaled.height() - want.height()) / 2,
                            want.width(), want.height());
        painter.drawPixmap(bounds, scaled, source);
    } else {
        painter.fillPath(circle, QColor(0x75, 0x75, 0x75));
        QFont font = painter.font();
        font.setPixelSize(int(bounds.height() * 0.45));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(bounds, Qt::AlignCenter, letter);
    }
    painter.restore();
}

QPixmap AvatarImages::image(const QString& key, const Lookup& lookup) {
    const auto found = images_.constFind(key);
    if (found != images_.constEnd())
        return *found;
    if (!asked_.contains(key) && lookup) {
        // Both sets are filled first, because fetch may finish within this call and take the key
        // out of pending_.
        asked_.insert(key);
        pending_.insert(key);
        fetch(key, lookup);
    }
    return {};
}

QCoro::Task<void> AvatarImages::fetch(QString key, Lookup lookup) {
    QPointer<AvatarImages> self(this);
    std::optional<LocalCopy> copy;
    try {
        auto looking = lookup();
        copy = co_await std::move(looking);
    } catch (...) {
        // The lookups report their own failures; the letter stays.
    }
    // The owner may have closed during the lookup, so no member is touched before this test.
    if (!self)
        co_return;
    pending_.remove(key);
    QPixmap pixmap;
    if (copy && copy->bytes)
        pixmap.loadFromData(*copy->bytes);
    else if (copy && !copy->path.isEmpty())
        pixmap.load(copy->path);
    if (pixmap.isNull())
        co_return;
    images_.insert(key, pixmap);
    emit arrived(key);
}

} // namespace vesk
