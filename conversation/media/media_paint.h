// Drawing of media rows by the message view's delegate: the picture or its placeholder in the
// media box, the control at a video's centre, and a file message's save control.
#pragma once

#include <optional>
#include <QImage>
#include <QPalette>
#include <QRectF>
#include <QString>

class QPainter;

namespace vesk {

struct MediaBoxContent {
    enum class Overlay { None, Play, Download, Progress };
    QImage picture;      // null: the hourglass (still loading, or the lookup failed)
    bool broken = false; // the picture arrived but cannot be shown: a broken-picture sign
    Overlay overlay = Overlay::None;
    int percent = 0; // for Overlay::Progress
};

// The media box at `box`: the picture scaled to fill it, or the placeholder, with the overlay at
// the centre. Colours come from the palette, so both themes draw.
void paintMediaBox(QPainter& painter, const QRectF& box, const MediaBoxContent& content,
                   const QPalette& palette);

// Where the centre control of a video box is (size 30; the ring 20): the area a click hits.
QRectF mediaControlRect(const QRectF& box);

// The save control of a file message in its status column: a downward arrow, or a thin ring
// showing the download's percent.
inline constexpr int kSaveControlSize = 24;
void paintSaveControl(QPainter& painter, const QRectF& rect, std::optional<int> downloading,
                      const QPalette& palette);

// Short names for assistive technology.
QString mediaOverlayName(MediaBoxContent::Overlay overlay, bool isChinese);
QString saveControlName(bool downloading, bool isChinese);

} // namespace vesk
