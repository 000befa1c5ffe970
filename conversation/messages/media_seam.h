// The content of a media row (image, video, file, sticker) inside the bubble: its box at a width,
// its painting, and an optional live widget over the row (a playing video). The conversation draws
// everything else of the row; the default paints the box with the kind and the file name.
#pragma once

#include "model/message_record.h"

#include <functional>
#include <QPalette>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QPainter;
class QWidget;

namespace vesk {

class MediaContent {
public:
    // What the view hears from the content once it is installed.
    struct Updates {
        // The row of the message has more to draw.
        std::function<void(const QString& messageUuid)> rowChanged;
        // The live widget of the message came (or went: null).
        std::function<void(const QString& messageUuid, QWidget* widget)> liveWidgetChanged;
    };

    virtual ~MediaContent() = default;
    void setUpdates(Updates updates) { updates_ = std::move(updates); }

    // Whether this content draws the record (image and video; a file shows its name as text).
    virtual bool handles(const MessageRecord& record) const;
    // The media box of a record when at most `width` is free and the screen is `screenHeight` high.
    virtual QSize boxSize(const MessageRecord& record, int width, int screenHeight) const;
    // Draws the content into `box`; may start the lookups it needs (rowChanged follows).
    virtual void paint(QPainter& painter, const QRect& box, const MessageRecord& record,
                       const QPalette& palette);
    // A click at `pos` inside `box` (both in the coordinates of `context`, the list's viewport).
    virtual void click(const MessageRecord& record, const QRect& box, QPoint pos, QWidget* context);
    // Enter or Space on the row.
    virtual void activate(const MessageRecord& record, QWidget* context);
    // A widget laid over the box while it is shown, child of `parent`; none for a still picture.
    virtual QWidget* liveWidget(const MessageRecord& record, QWidget* parent);
    // A short name of what the box shows for assistive technology (a video's control); empty: none.
    virtual QString stateName(const MessageRecord& record);

    // The save control of a file row; false leaves it to the view's plain button.
    virtual bool paintSaveControl(QPainter& painter, const QRect& rect, const MessageRecord& record,
                                  const QPalette& palette);
    // The save control was pressed; false when this content does not save.
    virtual bool saveFile(const MessageRecord& record, QWidget* context);

protected:
    Updates updates_;
};

} // namespace vesk
