// A video message's bubble as a state machine: the hourglass until the thumbnail is there, then a
// download button, the progress ring while the video downloads, a play button once it is on this
// device, and the player once play was pressed. Every step is kept in the screen's videoCache, so
// a bubble that is built again (scrolled away and back) shows the same state.
#pragma once

#include "platform/video_player.h"
#include "transfer/media_lookups.h"

#include <memory>
#include <optional>
#include <qcorotask.h>
#include <QObject>
#include <QPointer>

namespace vesk {

// The player of one message, kept in its videoCache entry until the screen closes.
class VideoController : public QObject {
    Q_OBJECT
public:
    explicit VideoController(std::unique_ptr<VideoPlayer> player) : player_(std::move(player)) {}
    VideoPlayer* player() const { return player_.get(); }
    QWidget* view() const { return player_ ? player_->view() : nullptr; }
    bool hasFrame() const { return player_ && player_->hasFrame(); }

signals:
    void firstFrame();
    void changed();
    void failed(const QString& text);

private:
    friend class VideoMessage;
    std::unique_ptr<VideoPlayer> player_;
};

// The local data of a video on this device: an own message's picked file, the cache's copy, or the
// copy the record names when its file exists (then remembered in the cache). Never downloads.
std::optional<LocalCopy> localVideoFile(MediaCaches& caches, const QString& dataDir,
                                        const MessageRecord& record);

// The player a message's entry holds, or null.
VideoController* videoControllerOf(const MediaCaches& caches, const QString& messageUuid);

// Loads the playback library on the thread pool, once per process, so that the first play
// press does not wait for it: called when a conversation first shows a video row.
void preloadVideoPlayback();
// Whether the preload has finished (or there is nothing to load).
bool videoPlaybackPreloaded();

// Releases every player of the screen (it closes).
void releaseVideoPlayers(MediaCaches& caches);

class VideoMessage : public QObject {
    Q_OBJECT
public:
    enum class State { Hourglass, Download, Progress, Play, Player };
    Q_ENUM(State)

    VideoMessage(std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat, MessageRecord record,
                 QObject* parent = nullptr);
    ~VideoMessage() override;

    // Looks the thumbnail up (reported "mt:" when it fails) and settles the state.
    void start();

    State state() const { return state_; }
    int percent() const; // while State::Progress
    const std::optional<LocalCopy>& thumbnail() const { return thumbnail_; }
    VideoController* controller() const { return videoControllerOf(*caches_, record_.messageUuid); }
    const MessageRecord& record() const { return record_; }

    // The download button: downloadVideo, its failure shown at once as the bare text.
    QCoro::Task<void> startVideoDownload();
    // The play button: makes the player on `parent` (the message view's viewport), stores it and
    // starts playing. A failure is shown at once as the bare text and the play button stays.
    void openVideoPlayer(QWidget* parent);

    // Re-reads videoCache; call after a state update of the screen that another bubble caused.
    void refresh();
    // The row's record changed (an own message's echo names its local copy): settles again.
    void setRecord(const MessageRecord& record);

signals:
    void changed();
    // A failure for the error dialog (already shown when the place has a context).
    void failed(const QString& text);

private:
    QCoro::Task<void> lookUpThumbnail();
    void settle();
    void fail(const QString& text);

    std::shared_ptr<MediaCaches> caches_;
    MediaPlace place_;
    ChatRow chat_;
    MessageRecord record_;
    std::optional<LocalCopy> thumbnail_;
    bool thumbnailLooked_ = false;
    State state_ = State::Hourglass;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vesk
