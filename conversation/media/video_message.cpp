/*
 * Works out which state a video bubble is in and carries out its download and play steps. The
 * state is not advanced step by step: settle() derives it afresh from the thumbnail, the message's
 * videoCache entry and the local file, then emits changed. Downloads and players change that
 * shared entry and call stateUpdated, which the constructor wraps so that it also settles this
 * bubble. start() has to run first, since without a thumbnail the state stays Hourglass.
 */
#include "video_message.h"

#include "core/failure.h"
#include "toolkit/binding.h"
#include "transfer/local_names.h"
#include "ui/error_display.h"

#include <atomic>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

namespace vesk {

namespace {

const QString kPendingPrefix = QStringLiteral("full:");

bool hasBytes(const std::optional<QByteArray>& bytes) {
    return bytes && !bytes->isEmpty();
}

// Bytes held in memory win over a file name. An entry with neither, such as one that only records
// a running download, gives no copy.
std::optional<LocalCopy> entryCopy(const QString& dataDir, const VideoCacheEntry& entry) {
    if (hasBytes(entry.localFileBinary))
        return LocalCopy{QString(), entry.localFileBinary};
    if (!entry.localFile || entry.localFile->isEmpty())
        return std::nullopt;
    try {
        return LocalCopy{localPath(dataDir, *entry.localFile), std::nullopt};
    } catch (const Failure&) {
        return std::nullopt;
    }
}

} // namespace

// Tries the picked file, then the cache, then the record. An existing cache entry decides alone,
// even when it has no copy, so the record is consulted only when there is no entry. Its file must
// exist on disk before it is remembered; its bytes need no such check.
std::optional<LocalCopy> localVideoFile(MediaCaches& caches, const QString& dataDir,
                                        const MessageRecord& record) {
    if (record.localFile && record.localFile->startsWith(kPendingPrefix))
        return LocalCopy{record.localFile->mid(kPendingPrefix.size()), std::nullopt};
    const auto found = caches.videoCache.constFind(record.messageUuid);
    if (found != caches.videoCache.constEnd())
        return entryCopy(dataDir, *found);
    if (!hasBytes(record.localFileBinary)) {
        if (!record.localFile || record.localFile->isEmpty() || dataDir.isEmpty())
            return std::nullopt;
        try {
            if (!QFileInfo(localPath(dataDir, *record.localFile)).isFile())
                return std::nullopt;
        } catch (const Failure&) {
            return std::nullopt;
        }
    }
    VideoCacheEntry& entry = caches.videoCache[record.messageUuid];
    entry.localFile = record.localFile;
    entry.localFileBinary = record.localFileBinary;
    return entryCopy(dataDir, entry);
}

// The cast gives null for an empty pointer as well as for an object of another type.
VideoController* videoControllerOf(const MediaCaches& caches, const QString& messageUuid) {
    const auto found = caches.videoCache.constFind(messageUuid);
    if (found == caches.videoCache.constEnd())
        return nullptr;
    return qobject_cast<VideoController*>(found->videoController.get());
}

namespace {
std::atomic<int> preloadState{0}; // 0 not started, 1 running, 2 done
} // namespace

void preloadVideoPlayback() {
    int expected = 0;
    // Only the caller that moves the state from 0 to 1 goes on; later calls return whether the
    // load is running or done. The state is atomic because the pool thread sets it to 2.
    if (!preloadState.compare_exchange_strong(expected, 1))
        return;
    auto* output = toolkit::service<VideoOutput>(VideoOutputService);
    if (!output) {
        preloadState = 2;
        return;
    }
    // The service lives as long as the registry, which outlives every screen.
    QThreadPool::globalInstance()->start([output] {
        output->prepare(nullptr);
        preloadState = 2;
    });
}

bool videoPlaybackPreloaded() {
    return preloadState == 2;
}

// Only the players are dropped. The entries stay, with their local copies and download progress.
void releaseVideoPlayers(MediaCaches& caches) {
    for (VideoCacheEntry& entry : caches.videoCache)
        entry.videoController.reset();
}

VideoMessage::VideoMessage(std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat,
                           MessageRecord record, QObject* parent)
    : QObject(parent), caches_(std::move(caches)), place_(std::move(place)), chat_(std::move(chat)),
      record_(std::move(record)) {
    // Every state update of the screen (a download's progress included) settles this bubble too.
    std::function<void()> screenUpdated = std::move(place_.stateUpdated);
    // Copies of this callback travel with place_ into downloads and player events and can outlive
    // the bubble, hence the weak alive. It is tested after screenUpdated, which may itself delete
    // the bubble, and self is touched only then.
    place_.stateUpdated = [screenUpdated, alive = std::weak_ptr<bool>(alive_), self = this] {
        if (screenUpdated)
            screenUpdated();
        if (!alive.expired())
            self->refresh();
    };
}

VideoMessage::~VideoMessage() = default;

void VideoMessage::start() {
    if (thumbnailLooked_)
        return;
    preloadVideoPlayback();
    lookUpThumbnail();
}

QCoro::Task<void> VideoMessage::lookUpThumbnail() {
    const std::weak_ptr<bool> alive = alive_;
    auto caches = caches_;
    std::optional<LocalCopy> found = co_await messageThumbnail(caches, place_, chat_, record_);
    if (alive.expired())
        co_return;
    // Set even when nothing was found; from here on setRecord settles at once. An empty result
    // leaves the bubble on the hourglass.
    thumbnailLooked_ = true;
    thumbnail_ = std::move(found);
    settle();
}

int VideoMessage::percent() const {
    const auto found = caches_->videoCache.constFind(record_.messageUuid);
    if (found == caches_->videoCache.constEnd() || !found->downloading)
        return 0;
    return *found->downloading;
}

void VideoMessage::refresh() {
    settle();
}

void VideoMessage::setRecord(const MessageRecord& record) {
    // MediaRows::video passes the record on each draw. Without this test each draw would emit
    // changed, which asks for another draw.
    if (record == record_)
        return;
    record_ = record;
    if (thumbnailLooked_)
        settle();
}

// The order of the tests matters. A playing video still has its local file, so Player comes before
// Play, and a local copy wins over a download still noted in the entry. found is taken before
// localVideoFile, which can insert into the same cache, and is read again only when that call
// returned nothing. changed goes out even when the state is the same, because the percent may have
// moved.
void VideoMessage::settle() {
    State next = State::Hourglass;
    if (thumbnail_) {
        const auto found = caches_->videoCache.constFind(record_.messageUuid);
        if (videoControllerOf(*caches_, record_.messageUuid))
            next = State::Player;
        else if (localVideoFile(*caches_, place_.dataDir, record_))
            next = State::Play;
        else if (found != caches_->videoCache.constEnd() && found->downloading)
            next = State::Progress;
        else
            next = State::Download;
    }
    state_ = next;
    emit changed();
}

void VideoMessage::fail(const QString& text) {
    if (place_.context)
        showErrorDialog(place_.context, text);
    emit failed(text);
}

QCoro::Task<void> VideoMessage::startVideoDownload() {
    // Ignores a second press once a state update has moved the bubble to Progress.
    if (state_ != State::Download)
        co_return;
    // Copied before the wait because the bubble may be deleted while the download runs. The caches
    // and the place must last until it ends.
    const std::weak_ptr<bool> alive = alive_;
    auto caches = caches_;
    const MediaPlace place = place_;
    const QPointer<QWidget> context = place_.context;
    std::exception_ptr failure;
    try {
        co_await downloadVideo(caches, place, chat_, record_);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // With the bubble gone, its fail() cannot be called, so the error goes straight to the
        // dialog if the context widget still exists.
        if (!alive.expired())
            fail(errorText(failure));
        else if (context)
            showErrorDialog(context, errorText(failure));
        co_return;
    }
    if (!alive.expired())
        settle();
}

void VideoMessage::openVideoPlayer(QWidget* parent) {
    if (state_ != State::Play)
        return;
    const std::optional<LocalCopy> local = localVideoFile(*caches_, place_.dataDir, record_);
    try {
        if (!local)
            throw Failure(QStringLiteral("The video is not on this device"));
        // The output opens a path, and a copy held as bytes has none.
        if (local->bytes)
            throw Failure(QStringLiteral("A video held in memory cannot be played here"));
        auto* output = toolkit::service<VideoOutput>(VideoOutputService);
        if (!output)
            throw Failure(QStringLiteral("The video player is not available"));
        auto controller = std::make_shared<VideoController>(nullptr);
        // The events are handed to the player, which the controller owns. Holding the shared
        // pointer in them would make a cycle that keeps both alive, so they hold a weak one.
        const QPointer<VideoController> weak = controller.get();
        connect(controller.get(), &VideoController::failed, this, &VideoMessage::failed);
        VideoPlayerEvents events;
        events.firstFrame = [weak] {
            if (weak)
                emit weak->firstFrame();
        };
        events.changed = [weak] {
            if (weak)
                emit weak->changed();
        };
        const QPointer<QWidget> context = place_.context;
        const std::weak_ptr<MediaCaches> caches = caches_;
        const QString messageUuid = record_.messageUuid;
        const std::function<void()> stateUpdated = place_.stateUpdated;
        events.failed = [weak, context, caches, messageUuid, stateUpdated](const QString& text) {
            if (context)
                showErrorDialog(context, text);
            if (!weak)
                return;
            emit weak->failed(text);
            // No player is left and the play button returns. The player is inside its own
            // callback here: it goes once that has returned.
            QTimer::singleShot(0, weak, [weak, caches, messageUuid, stateUpdated] {
                const std::shared_ptr<MediaCaches> held = caches.lock();
                if (!held || !weak)
                    return;
                auto entry = held->videoCache.find(messageUuid);
                // By the time this runs the entry may have been released or given a newer
                // controller, so only the controller that failed is removed. The state update then
                // settles the bubble, which finds the local file and returns to Play.
                if (entry == held->videoCache.end() || entry->videoController.get() != weak.data())
                    return;
                entry->videoController.reset();
                if (stateUpdated)
                    stateUpdated();
            });
        };
        controller->player_ = output->open(local->path, std::move(events), parent, place_.isChinese);
        // The controller enters the cache only after this test. On a throw the local pointer drops
        // it and the state remains Play.
        if (!controller->player_)
            throw Failure(QStringLiteral("The video player could not be started"));
        // storeVideoController: a state update that puts the player into the entry.
        caches_->videoCache[record_.messageUuid].videoController = controller;
        // The wrapper from the constructor runs the screen's update and then refresh(), which
        // finds the stored controller and moves to Player.
        if (place_.stateUpdated)
            place_.stateUpdated();
        else
            settle();
    } catch (...) {
        fail(errorText(std::current_exception()));
    }
}

} // namespace vesk
