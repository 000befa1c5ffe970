// What the message view's delegate asks of a conversation's media rows: the box size, what to draw
// in it, the clicks on it, and the live player over a playing video. One per conversation screen;
// it owns the screen's media caches, so dropping it releases every player.
#pragma once

#include "file_save.h"
#include "image_cache.h"
#include "media_box.h"
#include "media_paint.h"
#include "video_message.h"

#include <memory>
#include <QHash>
#include <QObject>
#include <QPointer>

namespace vesk {

class MediaRows : public QObject {
    Q_OBJECT
public:
    MediaRows(MediaPlace place, ChatRow chat, QObject* parent = nullptr);
    ~MediaRows() override;

    std::shared_ptr<MediaCaches> caches() const { return caches_; }
    MediaImageCache& images() { return images_; }
    FileSaveState& saveState() { return saveState_; }
    void setChat(const ChatRow& chat) { chat_ = chat; }

    // The content of an image or video row's box at `box` (logical pixels) on a screen of the
    // given pixel ratio. Starts the lookups and decodes it needs; rowChanged follows when there is
    // more to draw.
    MediaBoxContent content(const MessageRecord& record, QSizeF box, qreal devicePixelRatio = 1.0);

    // The image of a shown image row, for the preview; none while it is not there.
    std::optional<LocalCopy> previewCopy(const MessageRecord& record) const;

    // The video row's state machine (made on first use).
    VideoMessage* video(const MessageRecord& record);

    // A click at `point` inside the box of a row: an image opens the preview (previewRequested), a
    // video's centre control downloads or plays. Returns whether the click was taken.
    bool click(const MessageRecord& record, const QRectF& box, const QPointF& point, QWidget* viewport);
    // The same from the keyboard (Enter or Space on the focused row).
    bool activate(const MessageRecord& record, QWidget* viewport);

    // Drops every player and decoded picture (the screen closes).
    void release();

signals:
    void rowChanged(const QString& messageUuid);
    void previewRequested(const LocalCopy& copy);
    // A playing video's view appeared or went: the view places it over the row's box.
    void playerChanged(const QString& messageUuid, QWidget* view);

private:
    QCoro::Task<void> lookUpImage(MessageRecord record);

    std::shared_ptr<MediaCaches> caches_ = std::make_shared<MediaCaches>();
    MediaPlace place_;
    ChatRow chat_;
    MediaImageCache images_;
    FileSaveState saveState_;
    QSet<QString> imageLookups_; // MessageUUIDs whose lookup ran or runs
    QHash<QString, VideoMessage*> videos_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vesk
