#include "image_decoder.h"

#include "core/failure.h"

#include <memory>
#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace vesk {

namespace {

Failure decodeFailure(const QString& text) {
    return Failure(text, FailureKind::Decoding);
}

// Qt's JPEG reader fills a file that ends early with grey and reports success. A complete JPEG
// ends with its end-of-image marker, perhaps followed by a little trailing data.
bool jpegLooksComplete(QIODevice& device) {
    constexpr qint64 kTail = 64 * 1024;
    const qint64 size = device.size();
    if (size < 4)
        return false;
    const qint64 start = std::max<qint64>(0, size - kTail);
    if (!device.seek(start))
        return false;
    const QByteArray tail = device.read(size - start);
    device.seek(0);
    return tail.contains("\xFF\xD9");
}

} // namespace

QImage decodeImage(const LocalCopy& copy, QSize bound) {
    std::unique_ptr<QIODevice> device;
    if (copy.bytes) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(*copy.bytes);
        device = std::move(buffer);
    } else {
        device = std::make_unique<QFile>(copy.path);
    }
    if (!device->open(QIODevice::ReadOnly))
        throw decodeFailure(QStringLiteral("The picture cannot be opened: %1").arg(device->errorString()));

    // Checked before the reader reads the header: it must find the device where it was opened.
    const bool jpeg = device->peek(2) == QByteArray("\xFF\xD8", 2);
    if (jpeg && !jpegLooksComplete(*device))
        throw decodeFailure(QStringLiteral("The picture is incomplete."));

    QImageReader reader(device.get());
    reader.setAutoTransform(true);
    reader.setAllocationLimit(kImageAllocationLimitMiB);
    const QByteArray format = reader.format();
    if (format.isEmpty())
        throw decodeFailure(QStringLiteral("The picture is in a format this program cannot show."));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw decodeFailure(QStringLiteral("The picture's size cannot be read."));
    if (qint64(size.width()) * qint64(size.height()) > kMaxImagePixels)
        throw decodeFailure(QStringLiteral("The picture claims %1 × %2 pixels, more than this program shows.")
                                .arg(size.width())
                                .arg(size.height()));

    if (bound.isValid() && !bound.isEmpty()) {
        // The reader scales before the orientation tag is applied: bound the stored size, turned
        // when the tag turns the picture by a quarter.
        QSize stored = size;
        QSize box = bound;
        if (reader.transformation() & QImageIOHandler::TransformationRotate90)
            box.transpose();
        if (stored.width() > box.width() || stored.height() > box.height())
            reader.setScaledSize(stored.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    if (image.isNull())
        throw decodeFailure(QStringLiteral("The picture cannot be read: %1").arg(reader.errorString()));
    return image;
}

} // namespace vesk
