// The content of a media row (image, video, file, sticker) inside the bubble: its box at a width,
// its painting, and an optional live widget over the row (a playing video). The conversation draws
// everything else of the row; the default paints the box with the kind and the file name.
#pragma once

#include "model/message_record.h"

#include <QPalette>
#include <QRect>
#include <QSize>

class QPainter;
class QWidget;

namespace vesk {

class MediaContent {
public:
    virtual ~MediaContent() = default;

    // Whether this content draws the record (image and video; a file shows its name as text).
    virtual bool handles(const MessageRecord& record) const;
    // The media box of a record when at most `width` is free and the screen is `screenHeight` high.
    virtual QSize boxSize(const MessageRecord& record, int width, int screenHeight) const;
    // Draws the content into `box`.
    virtual void paint(QPainter& painter, const QRect& box, const MessageRecord& record,
                       const QPalette& palette) const;
    // A tap (or Enter) on the box.
    virtual void activate(const MessageRecord& record, QWidget* context);
    // A widget laid over the box while it is shown, owned by `parent`; none for a still picture.
    virtual QWidget* liveWidget(const MessageRecord& record, QWidget* parent);
};

// The box of the media display: at most 300 px wide for images and 500 for videos, at most 70 % of
// the screen's height, never enlarged; a record without a size gets a square of the width limit.
QSize mediaBoxSize(const MessageRecord& record, int width, int screenHeight);

} // namespace vesk
