// Platform service: the image on the system clipboard.
#pragma once

#include <QByteArray>

namespace vesk {

inline constexpr char ClipboardImageService[] = "clipboard_image";

class ClipboardImage {
public:
    virtual ~ClipboardImage() = default;
    // The clipboard's image as the bytes of an image file (its own encoded form when the clipboard
    // holds one, else PNG); empty when the clipboard holds no image.
    virtual QByteArray imageBytes() = 0;
};

} // namespace vesk
