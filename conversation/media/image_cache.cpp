/*
 * Decodes pictures on a private thread pool and keeps them in a cache bounded by bytes. image()
 * answers at once: with the held picture, or with a null image after starting a job whose finished
 * handler stores the result and emits ready or failed. Pictures and running jobs are kept per key
 * and size, failures per key alone. The jobs touch none of these containers; only the object's own
 * methods and the handler do.
 */
#include "image_cache.h"

#include "image_decoder.h"

#include "core/failure.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

namespace vesk {

namespace {

struct Decoded {
    QImage image;
    QString failure;
};

} // namespace

MediaImageCache::MediaImageCache(qint64 maxBytes, QObject* parent) : QObject(parent) {
    // Two at a time: a screen of pictures appears quickly without holding many full-size
    // decodes in memory at once.
    pool_.setMaxThreadCount(2);
    images_.setMaxCost(maxBytes);
}

MediaImageCache::~MediaImageCache() {
    pool_.clear();
    pool_.waitForDone();
}

// Key "abc" at 300 by 200 becomes "abc@300x200". forget() depends on the "key@" prefix to find
// each size.
QString MediaImageCache::slot(const QString& key, QSize pixels) {
    return key + QLatin1Char('@') + QString::number(pixels.width()) + QLatin1Char('x') +
           QString::number(pixels.height());
}

QImage MediaImageCache::image(const QString& key, const LocalCopy& copy, QSize pixels) {
    // One failure stops decoding of the key at every size until forget() or clear().
    if (failures_.contains(key))
        return {};
    const QString name = slot(key, pixels);
    if (const QImage* held = images_.object(name))
        return *held;
    if (decoding_.contains(name))
        return {};
    decoding_.insert(name);
    auto* watcher = new QFutureWatcher<Decoded>(this);
    const quint64 generation = generation_;
    connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, key, name, generation] {
        watcher->deleteLater();
        // clear() has run since this job started. Leaving before the removal below keeps the entry
        // of a newer job for the same slot.
        if (generation != generation_)
            return;
        decoding_.remove(name);
        Decoded decoded = watcher->result();
        if (!decoded.failure.isEmpty()) {
            failures_.insert(key, decoded.failure);
            emit failed(key, decoded.failure);
            return;
        }
        const qint64 cost = std::max<qint64>(decoded.image.sizeInBytes(), 1);
        images_.insert(name, new QImage(std::move(decoded.image)), cost);
        emit ready(key);
    });
    // The future is set after the connection, so a quick job cannot finish unnoticed.
    watcher->setFuture(QtConcurrent::run(&pool_, [copy, pixels]() -> Decoded {
        try {
            return {decodeImage(copy, pixels), {}};
        } catch (...) {
            return {{}, errorText(std::current_exception())};
        }
    }));
    return {};
}

void MediaImageCache::forget(const QString& key) {
    failures_.remove(key);
    const QString prefix = key + QLatin1Char('@');
    for (const QString& name : images_.keys())
        if (name.startsWith(prefix))
            images_.remove(name);
}

void MediaImageCache::clear() {
    ++generation_;
    decoding_.clear();
    failures_.clear();
    images_.clear();
}

} // namespace vesk
