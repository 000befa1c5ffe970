// Member avatars as the list rows draw them: a circle with the image once a lookup yields one, the
// first letter of the name until then and when none comes. Each UserUUID is looked up once per
// screen; the lookups themselves keep the screen's caches and report their own failures.
#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>

#include "screens/home/chat_list_view.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <optional>
#include <qcorotask.h>

class QPainter;

namespace vesk {

// A circle in `bounds` with the image, or the letter in white on grey, which reads in both themes.
void paintAvatarCircle(QPainter& painter, const QRectF& bounds, const QPixmap& image, const QString& letter);

class AvatarImages : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<QCoro::Task<std::optional<LocalCopy>>()>;
    explicit AvatarImages(QObject* parent = nullptr) : QObject(parent) {}

    // The image of the key, or a null pixmap; the first call for a key starts its lookup.
    QPixmap image(const QString& key, const Lookup& lookup);
    bool isPending(const QString& key) const { return pending_.contains(key); }

signals:
    // An image arrived: the rows redraw.
    void arrived(const QString& key);

private:
    QCoro::Task<void> fetch(QString key, Lookup lookup);

    QHash<QString, QPixmap> images_;
    QSet<QString> asked_;
    QSet<QString> pending_;
};

} // namespace vesk
