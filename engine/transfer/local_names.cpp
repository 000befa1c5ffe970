/*
 * Turns names that came from outside into names usable in the data directory, and joins a cleaned
 * name to that directory.
 */
#include "local_names.h"

#include "core/failure.h"

#include <QDir>

namespace vesk {

QString lastPathComponent(const QString& name) {
    // A missing separator counts as -1, so a name with none is kept whole; "a/b\c" is cut at index
    // 3 and leaves "c".
    const qsizetype cut = qMax(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const QString last = name.mid(cut + 1);
    if (last.isEmpty() || last == u"." || last == u"..")
        throw Failure(QStringLiteral("Not a usable file name: \"%1\"").arg(name), FailureKind::Validation);
    return last;
}

// "Clip.MP4" gives "mp4"; "clip", "clip." and "clip.m-4" all give "vesk".
QString localFileExtension(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0)
        return QStringLiteral("vesk");
    const QString extension = fileName.mid(dot + 1).toLower();
    if (extension.isEmpty())
        return QStringLiteral("vesk");
    for (const QChar c : extension) {
        const char16_t u = c.unicode();
        const bool word =
            (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
        if (!word)
            return QStringLiteral("vesk");
    }
    return extension;
}

QString localPath(const QString& dataDir, const QString& name) {
    return QDir(dataDir).filePath(lastPathComponent(name));
}

} // namespace vesk
