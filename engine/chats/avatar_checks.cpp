/*
 * Guards and stores picked avatar images: one function rejects a missing or oversized file, the
 * other streams a file into the data directory through a temporary file that replaces the target
 * on commit. Neither calls the other, so the size check has to be made before the copy.
 */
#include "chats/avatar_checks.h"

#include "core/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace vesk {

void checkAvatarFile(const QString& path, bool chinese) {
    const QFileInfo info(path);
    if (!info.isFile())
        throw Failure(QStringLiteral("Cannot read %1: no such file").arg(path));
    if (info.size() > AvatarMaxBytes)
        throw Failure(chinese ? QStringLiteral("图片太大了") : QStringLiteral("The image is too big"),
                      FailureKind::Validation);
}

void copyIntoDataDir(const QString& source, const QString& dataDir, const QString& name) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    const QString target = QDir(dataDir).filePath(name);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    QByteArray block;
    while (!(block = in.read(64 * 1024)).isEmpty()) {
        if (out.write(block) != block.size())
            throw Failure(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
    }
    // read() returns an empty block at the end and on an error alike, so leaving the loop does not
    // prove a complete copy.
    if (in.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Cannot read %1: %2").arg(source, in.errorString()));
    // A throw before this point discards the temporary file and leaves an existing target as it
    // was.
    if (!out.commit())
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(target, out.errorString()));
}

} // namespace vesk
