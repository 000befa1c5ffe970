// The decoded pictures of a conversation's image bubbles and video thumbnails, decoded off the
// interface thread at the size they are drawn and kept while memory allows.
#pragma once

#include "transfer/media_lookups.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

namespace vesk {

class MediaImageCache : public QObject {
    Q_OBJECT
public:
    explicit MediaImageCache(qint64 maxBytes = 96LL * 1024 * 1024, QObject* parent = nullptr);
    ~MediaImageCache() override;

    // The picture of `key` (a MessageUUID) decoded to fit `pixels`, or a null image while it is
    // being decoded (ready(key) follows) and after its decoding failed (failed(key, text) was
    // emitted once; hasFailed(key) stays true until forget(key)).
    QImage image(const QString& key, const LocalCopy& copy, QSize pixels);
    bool hasFailed(const QString& key) const { return failures_.contains(key); }
    QString failure(const QString& key) const { return failures_.value(key); }
    void forget(const QString& key);
    void clear();

    qint64 bytesHeld() const { return images_.totalCost(); }

signals:
    void ready(const QString& key);
    void failed(const QString& key, const QString& text);

private:
    static QString slot(const QString& key, QSize pixels);

    QThreadPool pool_;
    QCache<QString, QImage> images_; // cost in bytes
    QSet<QString> decoding_;
    QHash<QString, QString> failures_;
    quint64 generation_ = 0;
};

} // namespace vesk
