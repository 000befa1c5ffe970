/*
 * Reads the picture on the application's clipboard as encoded bytes, taking data already in a
 * known image format before encoding the decoded picture, and registers that reader as a service;
 * an empty result means that no picture could be had.
 */
#include "clipboard_image_service.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

namespace vesk::clipboard {

namespace {

class SystemClipboardImage final : public ClipboardImage {
public:
    QByteArray imageBytes() override {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasImage())
            return {};
        // An encoded file on the clipboard is sent as it is; a decoded picture is written as PNG.
        for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/webp"}) {
            // The order of the list decides when several formats are offered: PNG wins over JPEG.
            const QByteArray bytes = data->data(QLatin1String(type));
            if (!bytes.isEmpty())
                return bytes;
        }
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (image.isNull())
            return {};
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // A failed encoding returns empty bytes, so a partly written PNG never leaves here.
        if (!image.save(&buffer, "PNG"))
            return {};
        return png;
    }
};

} // namespace

ClipboardImage* createClipboardImage() {
    return new SystemClipboardImage;
}

} // namespace vesk::clipboard

void WindowClipboardImageRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(
        registrar, vesk::ClipboardImageService, vesk::clipboard::createClipboardImage(),
        [](void* service) { delete static_cast<vesk::ClipboardImage*>(service); });
}
