// The box an image or video message is shown in, from the picture's size as its sender measured it.
#pragma once

#include "model/message_record.h"

#include <QSizeF>
#include <QString>

namespace vesk {

enum class MediaPlatform { Desktop, Phone };

// The widest box of a kind ("image" or "video"); 0 for other kinds.
qreal mediaMaxWidth(const QString& kind, MediaPlatform platform = MediaPlatform::Desktop);

// Width × Height scaled down to the kind's widest box, then to 70 % of the window's height; never
// enlarged, always of the picture's aspect ratio. Empty for a message without both dimensions and
// for kinds other than image and video.
QSizeF mediaBoxSize(const MessageRecord& record, qreal windowHeight,
                    MediaPlatform platform = MediaPlatform::Desktop);

} // namespace vesk
