// Pixel size of a picked image.
#pragma once

#include <QSize>
#include <QString>

namespace vesk {

// The displayed size of the image file: when its orientation tag turns it by a quarter, width and
// height are swapped. Throws the reader's text ("The input is not supported." for an unknown
// format) as a Validation failure.
QSize readImageSize(const QString& path);

} // namespace vesk
