#include "video_probe.h"

#include "core/failure.h"
#include "core/uuid.h"
#include "media/mpv_library.h"
#include "platform/video_thumbnails.h"
#include "toolkit/binding.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <mpv/client.h>
#include <qcorofuture.h>
#include <qcorotimer.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace vesk {

namespace {

struct PlayerDeleter {
    void operator()(mpv_handle* player) const { mpvLibrary().terminateDestroy(player); }
};

qint64 int64Property(mpv_handle* player, const char* name) {
    int64_t value = 0;
    if (mpvLibrary().getProperty(player, name, MPV_FORMAT_INT64, &value) < 0)
        return 0;
    return value;
}

} // namespace

QCoro::Task<VideoInfo> probeVideo(QString path) {
    // The first video loads the playback library, which takes a while: off the interface thread.
    QFuture<void> loading = QtConcurrent::run([] { loadMpvLibrary(); });
    co_await loading;
    const MpvLibrary& mpv = mpvLibrary();
    std::unique_ptr<mpv_handle, PlayerDeleter> player(mpv.create());
    if (!player)
        throw Failure(QStringLiteral("The video player could not be started"), FailureKind::Other);
    mpv_handle* p = player.get();
    mpv.setOptionString(p, "vo", "null");
    mpv.setOptionString(p, "ao", "null");
    mpv.setOptionString(p, "pause", "yes");
    mpv.setOptionString(p, "terminal", "no");
    mpv.setOptionString(p, "config", "no");
    mpv.setOptionString(p, "ytdl", "no");
    if (mpv.initialize(p) < 0)
        throw Failure(QStringLiteral("The video player could not be started"), FailureKind::Other);

    const QByteArray file = QFileInfo(path).absoluteFilePath().toUtf8();
    const char* command[] = {"loadfile", file.constData(), nullptr};
    if (mpv.command(p, command) < 0)
        throw Failure(QStringLiteral("The video could not be opened"), FailureKind::Validation);

    // The player reports on its own thread; poll its queue without blocking the interface thread.
    // The size is known once the first frame has been decoded (video-params), a little after the
    // file is loaded.
    bool loaded = false;
    for (int round = 0; round < 3000; ++round) {
        for (;;) {
            mpv_event* event = mpv.waitEvent(p, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            if (event->event_id == MPV_EVENT_FILE_LOADED)
                loaded = true;
            if (event->event_id == MPV_EVENT_END_FILE || event->event_id == MPV_EVENT_SHUTDOWN)
                throw Failure(QStringLiteral("The video could not be opened"), FailureKind::Validation);
        }
        if (loaded && int64Property(p, "video-params/w") > 0)
            break;
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    }
    if (!loaded)
        throw Failure(QStringLiteral("The video could not be opened"), FailureKind::Validation);

    VideoInfo info;
    info.width = int64Property(p, "video-params/w");
    info.height = int64Property(p, "video-params/h");
    double duration = 0;
    if (mpv.getProperty(p, "duration", MPV_FORMAT_DOUBLE, &duration) >= 0 && std::isfinite(duration))
        info.duration = qint64(std::floor(duration));
    co_return info;
}

namespace {

void checkThumbnailSize(int width, int height) {
    if (width <= 0 || height <= 0)
        throw Failure(QStringLiteral("width and height must be greater than 0"), FailureKind::Validation);
}

Failure thumbnailFailure() {
    return Failure(QStringLiteral("failed to generate thumbnail"), FailureKind::Other);
}

QString newThumbnailPath() {
    return QDir(QDir::tempPath()).filePath(newUuidV4());
}

// True when a picture was written. The writer may leave a partly written or empty file behind when
// it fails; that file is removed, so a failure leaves nothing.
bool writeThumbnailFile(VideoThumbnails& writer, const QString& videoPath, const QString& out, int width,
                        int height) {
    bool written = false;
    try {
        written = writer.writeJpeg(videoPath, out, width, height);
    } catch (...) {
        written = false;
    }
    written = written && QFileInfo(out).size() > 0;
    if (!written)
        QFile::remove(out);
    return written;
}

} // namespace

QString writeVideoThumbnail(const QString& videoPath, int width, int height) {
    checkThumbnailSize(width, height);
    auto* writer = toolkit::service<VideoThumbnails>(VideoThumbnailsService);
    const QString out = newThumbnailPath();
    if (!writer || !writeThumbnailFile(*writer, videoPath, out, width, height))
        throw thumbnailFailure();
    return out;
}

QCoro::Task<QString> writeVideoThumbnailAsync(QString videoPath, int width, int height) {
    checkThumbnailSize(width, height);
    auto* writer = toolkit::service<VideoThumbnails>(VideoThumbnailsService);
    if (!writer)
        throw thumbnailFailure();
    const QString out = newThumbnailPath();
    // Decoding a frame takes from milliseconds to seconds: it runs on the thread pool, and the
    // interface thread only waits for its result. The future is made outside the co_await
    // expression, whose temporaries (here the lambda's copies of the paths) GCC 12 destroys twice.
    QFuture<bool> writing = QtConcurrent::run([writer, videoPath, out, width, height] {
        return writeThumbnailFile(*writer, videoPath, out, width, height);
    });
    const bool written = co_await writing;
    if (!written)
        throw thumbnailFailure();
    co_return out;
}

} // namespace vesk
