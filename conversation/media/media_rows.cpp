/*
 * Turns a message record into what its media box shows and routes clicks and key presses on that
 * row. Drawing calls content(), which reads a video's state from its VideoMessage, or looks for an
 * image's local copy, and starts the missing lookup or decode on the way. When a result arrives,
 * rowChanged names the message, and the next content() call finds the result in the caches.
 * release() ends this by deleting the bubbles and dropping the players and decoded pictures.
 */
#include "media_rows.h"

#include "transfer/local_names.h"

#include <cmath>

namespace vesk {

namespace {

// Keeps a video's thumbnail apart from image rows in images_, whose key is the bare messageUuid.
// The ready and failed handlers cut the prefix off again, so "thumbnail:abc" is reported as row
// "abc".
const QString kThumbnailKey = QStringLiteral("thumbnail:");

QSize pixelSize(QSizeF box, qreal ratio) {
    return QSize(std::max(1, int(std::ceil(box.width() * ratio))),
                 std::max(1, int(std::ceil(box.height() * ratio))));
}

MediaBoxContent::Overlay overlayOf(VideoMessage::State state) {
    switch (state) {
    case VideoMessage::State::Download:
        return MediaBoxContent::Overlay::Download;
    case VideoMessage::State::Progress:
        return MediaBoxContent::Overlay::Progress;
    case VideoMessage::State::Play:
        return MediaBoxContent::Overlay::Play;
    case VideoMessage::State::Hourglass:
    case VideoMessage::State::Player:
        break;
    }
    return MediaBoxContent::Overlay::None;
}

} // namespace

MediaRows::MediaRows(MediaPlace place, ChatRow chat, QObject* parent)
    : QObject(parent), place_(std::move(place)), chat_(std::move(chat)) {
    connect(&images_, &MediaImageCache::ready, this, [this](const QString& key) {
        emit rowChanged(key.startsWith(kThumbnailKey) ? key.mid(kThumbnailKey.size()) : key);
    });
    connect(&images_, &MediaImageCache::failed, this, [this](const QString& key, const QString&) {
        emit rowChanged(key.startsWith(kThumbnailKey) ? key.mid(kThumbnailKey.size()) : key);
    });
}

MediaRows::~MediaRows() {
    release();
}

// The bubbles go first, so none is left to react while the controllers are reset. The hash must be
// emptied because the destructor calls this again, and pointers left in it would be deleted twice.
void MediaRows::release() {
    for (VideoMessage* video : std::as_const(videos_))
        delete video;
    videos_.clear();
    releaseVideoPlayers(*caches_);
    images_.clear();
}

// Takes the record by value because the coroutine can outlive the call that started it. This
// object may be gone after the wait, so alive is tested before the emit.
QCoro::Task<void> MediaRows::lookUpImage(MessageRecord record) {
    const std::weak_ptr<bool> alive = alive_;
    auto caches = caches_;
    const std::optional<LocalCopy> found = co_await messageImage(caches, place_, chat_, record);
    if (!alive.expired() && found)
        emit rowChanged(record.messageUuid);
}

std::optional<LocalCopy> MediaRows::previewCopy(const MessageRecord& record) const {
    // A record naming a "full:" path points at the file directly: "full:/a/b.png" gives
    // "/a/b.png", without a cache entry or dataDir.
    if (record.localFile && record.localFile->startsWith(QLatin1String("full:")))
        return LocalCopy{record.localFile->mid(5), std::nullopt};
    const auto found = caches_->imageCache.constFind(record.messageUuid);
    if (found == caches_->imageCache.constEnd())
        return std::nullopt;
    if (found->localFileBinary && !found->localFileBinary->isEmpty())
        return LocalCopy{QString(), found->localFileBinary};
    if (!found->localFile || found->localFile->isEmpty())
        return std::nullopt;
    // A name that localPath rejects counts as no copy, so drawing never sees the exception.
    try {
        return LocalCopy{localPath(place_.dataDir, *found->localFile), std::nullopt};
    } catch (...) {
        return std::nullopt;
    }
}

VideoMessage* MediaRows::video(const MessageRecord& record) {
    VideoMessage*& video = videos_[record.messageUuid];
    if (!video) {
        video = new VideoMessage(caches_, place_, chat_, record, this);
        const QString messageUuid = record.messageUuid;
        // Captures the pointer's value, although video is a reference into the hash. The
        // connection is made before start(), which may already settle and emit changed.
        connect(video, &VideoMessage::changed, this, [this, messageUuid, video] {
            emit rowChanged(messageUuid);
            VideoController* controller = video->controller();
            emit playerChanged(messageUuid, controller ? controller->view() : nullptr);
        });
        video->start();
    } else {
        video->setRecord(record);
    }
    return video;
}

MediaBoxContent MediaRows::content(const MessageRecord& record, QSizeF box, qreal devicePixelRatio) {
    MediaBoxContent content;
    const QSize pixels = pixelSize(box, devicePixelRatio);
    if (record.kind == QLatin1String("video")) {
        VideoMessage* message = video(record);
        const VideoMessage::State state = message->state();
        // The default content has a null picture, which is drawn as the hourglass.
        if (state == VideoMessage::State::Hourglass || !message->thumbnail())
            return content;
        const QString key = kThumbnailKey + record.messageUuid;
        content.picture = images_.image(key, *message->thumbnail(), pixels);
        content.broken = images_.hasFailed(key);
        content.overlay = overlayOf(state);
        content.percent = message->percent();
        return content;
    }
    if (record.kind != QLatin1String("image"))
        return content;
    const std::optional<LocalCopy> copy = previewCopy(record);
    if (!copy) {
        // Each redraw comes through here while the copy is missing. The uuid is noted before the
        // lookup starts and stays in the set, so one row starts one lookup, even when it finds
        // nothing.
        if (!imageLookups_.contains(record.messageUuid)) {
            imageLookups_.insert(record.messageUuid);
            lookUpImage(record);
        }
        return content;
    }
    content.picture = images_.image(record.messageUuid, *copy, pixels);
    content.broken = images_.hasFailed(record.messageUuid);
    return content;
}

bool MediaRows::click(const MessageRecord& record, const QRectF& box, const QPointF& point,
                      QWidget* viewport) {
    if (!box.contains(point))
        return false;
    if (record.kind == QLatin1String("video")) {
        // The control's rect grows by 6 on each side, so one 30 wide takes clicks across 42.
        // Clicks elsewhere in a video's box are not taken.
        if (!mediaControlRect(box).adjusted(-6, -6, 6, 6).contains(point))
            return false;
        return activate(record, viewport);
    }
    return activate(record, viewport);
}

bool MediaRows::activate(const MessageRecord& record, QWidget* viewport) {
    if (record.kind == QLatin1String("image")) {
        const std::optional<LocalCopy> copy = previewCopy(record);
        if (!copy || images_.hasFailed(record.messageUuid))
            return false;
        emit previewRequested(*copy);
        return true;
    }
    if (record.kind != QLatin1String("video"))
        return false;
    VideoMessage* message = video(record);
    switch (message->state()) {
    case VideoMessage::State::Download:
        message->startVideoDownload();
        return true;
    case VideoMessage::State::Play:
        message->openVideoPlayer(viewport);
        return true;
    case VideoMessage::State::Player:
        if (VideoController* controller = message->controller(); controller && controller->player())
            controller->player()->togglePause();
        return true;
    // Nothing can be started in these states, so the click or key is left to the caller.
    case VideoMessage::State::Hourglass:
    case VideoMessage::State::Progress:
        break;
    }
    return false;
}

} // namespace vesk
