#include "image_size.h"

#include "core/failure.h"

#include <QImageIOHandler>
#include <QImageReader>

namespace vesk {

QSize readImageSize(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    if (!reader.canRead()) {
        // Qt's text for an unknown format is "Unsupported image format"; callers show this one.
        const auto error = reader.error();
        if (error == QImageReader::UnsupportedFormatError || error == QImageReader::UnknownError)
            throw Failure(QStringLiteral("The input is not supported."), FailureKind::Validation);
        throw Failure(reader.errorString(), FailureKind::Validation);
    }
    QSize size = reader.size();
    if (!size.isValid()) {
        // Some formats give their size only by decoding.
        const QImage image = reader.read();
        if (image.isNull())
            throw Failure(QStringLiteral("The input is not supported."), FailureKind::Validation);
        size = image.size();
    }
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    return size;
}

} // namespace vesk
