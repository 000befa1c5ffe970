/*
 * Adapts MediaRows to the media interface of the message view, passing paints, clicks and saves
 * down and change signals back up through the updates_ callbacks. The MediaRows object is built on
 * the first call of rows(), which is also when place_ is filled, so code reading place_ has to go
 * through rows() first. Painting, clicking, activating and saving first hand over the current chat
 * row. Saving runs as a coroutine that outlasts the call and reports its own result.
 */
#include "media_content.h"

#include "screens/media/image_preview_screen.h"

#include <QPaintDevice>
#include <QPainter>

namespace vesk {

MediaRowsContent::MediaRowsContent(std::function<MediaPlace()> place, const ChatRow& chat, QWidget* screen)
    : placeOf_(std::move(place)), chat_(chat), screen_(screen) {}

// Asks for the place once and keeps it; later changes on the screen's side are not picked up. The
// connections use the rows object as their context, so they end when it is destroyed.
MediaRows& MediaRowsContent::rows() {
    if (rows_)
        return *rows_;
    place_ = placeOf_();
    rows_ = std::make_unique<MediaRows>(place_, chat_);
    MediaRows* rows = rows_.get();
    QObject::connect(rows, &MediaRows::rowChanged, rows, [this](const QString& messageUuid) {
        if (updates_.rowChanged)
            updates_.rowChanged(messageUuid);
    });
    // A change of download percent is reported as a row change, which gives the view its cue to
    // redraw the ring.
    QObject::connect(&rows->saveState(), &FileSaveState::changed, rows, [this](const QString& messageUuid) {
        if (updates_.rowChanged)
            updates_.rowChanged(messageUuid);
    });
    QObject::connect(rows, &MediaRows::playerChanged, rows,
                     [this](const QString& messageUuid, QWidget* view) {
                         if (updates_.liveWidgetChanged)
                             updates_.liveWidgetChanged(messageUuid, view);
                     });
    QObject::connect(rows, &MediaRows::previewRequested, rows, [this](const LocalCopy& copy) {
        // The screen is held by a QPointer, so a preview requested after it has closed is ignored.
        if (screen_)
            openImagePreview(screen_, copy, place_.isChinese);
    });
    return *rows_;
}

MediaRowsContent::~MediaRowsContent() {
    // The players go before the view they are drawn on.
    if (rows_)
        rows_->release();
}

// chat_ refers to the screen's own row, so this passes on whatever that row holds now. It also
// builds the rows when they do not exist yet, which fills place_.
void MediaRowsContent::followChat() {
    rows().setChat(chat_);
}

bool MediaRowsContent::handles(const MessageRecord& record) const {
    return record.kind == QLatin1String("image") || record.kind == QLatin1String("video");
}

void MediaRowsContent::paint(QPainter& painter, const QRect& box, const MessageRecord& record,
                             const QPalette& palette) {
    followChat();
    if (box.isEmpty())
        return;
    // The picture is requested with the device's pixel ratio beside the logical size. A painter
    // without a device counts as 1.0.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    paintMediaBox(painter, QRectF(box), rows().content(record, QSizeF(box.size()), ratio), palette);
}

void MediaRowsContent::click(const MessageRecord& record, const QRect& box, QPoint pos, QWidget* context) {
    followChat();
    rows().click(record, QRectF(box), QPointF(pos), context);
}

void MediaRowsContent::activate(const MessageRecord& record, QWidget* context) {
    followChat();
    rows().activate(record, context);
}

QWidget* MediaRowsContent::liveWidget(const MessageRecord& record, QWidget*) {
    if (record.kind != QLatin1String("video"))
        return nullptr;
    // Null when no controller is found for the message. The parent argument is not used, as the
    // view comes from the controller.
    VideoController* controller = videoControllerOf(*rows().caches(), record.messageUuid);
    return controller ? controller->view() : nullptr;
}

QString MediaRowsContent::stateName(const MessageRecord& record) {
    if (record.kind == QLatin1String("video")) {
        // Calling rows() here also fills place_, whose language flag is read below.
        const VideoMessage::State state = rows().video(record)->state();
        if (state == VideoMessage::State::Download)
            return mediaOverlayName(MediaBoxContent::Overlay::Download, place_.isChinese);
        if (state == VideoMessage::State::Progress)
            return mediaOverlayName(MediaBoxContent::Overlay::Progress, place_.isChinese);
        if (state == VideoMessage::State::Play)
            return mediaOverlayName(MediaBoxContent::Overlay::Play, place_.isChinese);
        return {};
    }
    if (hasSaveControl(record))
        return saveControlName(rows().saveState().downloading(record.messageUuid).has_value(),
                               place_.isChinese);
    return {};
}

bool MediaRowsContent::paintSaveControl(QPainter& painter, const QRect& rect, const MessageRecord& record,
                                        const QPalette& palette) {
    if (!hasSaveControl(record))
        return false;
    // The qualifier is needed: inside the class, the member of the same name hides the free
    // function.
    vesk::paintSaveControl(painter, QRectF(rect), rows().saveState().downloading(record.messageUuid),
                           palette);
    return true;
}

// The result says whether the row has a save control, not whether the save succeeded: it is true
// as soon as the save has started, or when one is already downloading.
bool MediaRowsContent::saveFile(const MessageRecord& record, QWidget* context) {
    followChat();
    if (!hasSaveControl(record))
        return false;
    // A download in progress keeps its ring; the same file is not fetched twice at once.
    if (rows().saveState().downloading(record.messageUuid))
        return true;
    const FileSavePlace place{place_.dataDir, place_.token, &rows().saveState()};
    // The task is not awaited. It carries on after this returns, on its own copies of the chat row
    // and the record, and shows any failure itself.
    onSaveAttachment(context ? context : screen_.data(), place_.isChinese, place, chat_, record);
    return true;
}

} // namespace vesk
