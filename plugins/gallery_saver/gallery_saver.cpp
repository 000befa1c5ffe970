// Saving attachments into the user's Downloads folder. The file name is the sender's choice, so
// only its last path component is used, a name that could hide or climb out is refused, and a file
// already there is never replaced: the copy takes the next free " (n)" name.
#include "gallery_saver_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <stdexcept>

namespace vesk::gallery {

namespace {

[[noreturn]] void refuse(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

QString lastComponent(const QString& name) {
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return slash < 0 ? name : name.mid(slash + 1);
}

// "report.pdf" → "report", ".pdf"; "archive.tar.gz" keeps ".gz" as its extension; "README" has none.
std::pair<QString, QString> splitExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

class DownloadsSaver final : public GallerySaver {
public:
    explicit DownloadsSaver(QString folder) : folder_(std::move(folder)) {}

    QString downloadFolder() const override {
        if (!folder_.isEmpty())
            return folder_;
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (folder.isEmpty())
            folder = QDir::home().filePath(QStringLiteral("Downloads"));
        return folder;
    }

    QString saveName(const QString& fileName) const override {
        const QString name = lastComponent(fileName);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
            refuse(QStringLiteral("The file has no name it can be saved under"));
        if (name.startsWith(u'.'))
            refuse(QStringLiteral("The file name \"%1\" starts with a dot and would be hidden").arg(name));
        for (const QChar c : name)
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                refuse(QStringLiteral("The file name holds control characters"));
        return name;
    }

    QString saveFile(const QString& sourcePath, const QString& fileName) override {
        const QString name = saveName(fileName);
        QFile source(sourcePath);
        if (!source.open(QIODevice::ReadOnly))
            refuse(QStringLiteral("Cannot read the file to save: %1").arg(source.errorString()));
        return write(name, [&source](QFile& out) {
            QByteArray chunk(1 << 20, Qt::Uninitialized);
            for (;;) {
                const qint64 got = source.read(chunk.data(), chunk.size());
                if (got < 0)
                    refuse(QStringLiteral("Cannot read the file to save: %1").arg(source.errorString()));
                if (got == 0)
                    return;
                if (out.write(chunk.constData(), got) != got)
                    refuse(
                        QStringLiteral("Cannot write into the download folder: %1").arg(out.errorString()));
            }
        });
    }

    QString saveBytes(const QByteArray& bytes, const QString& fileName) override {
        const QString name = saveName(fileName);
        return write(name, [&bytes](QFile& out) {
            if (out.write(bytes) != bytes.size())
                refuse(QStringLiteral("Cannot write into the download folder: %1").arg(out.errorString()));
        });
    }

private:
    // Writes a hidden temporary file in the folder (same file system, so the move is a rename) and
    // moves it to the first free name; a name taken meanwhile moves on to the next number.
    template <typename Fill> QString write(const QString& name, Fill fill) {
        const QString folderPath = downloadFolder();
        QDir folder(folderPath);
        if (!folder.exists() && !folder.mkpath(QStringLiteral(".")))
            refuse(QStringLiteral("Cannot create the download folder %1").arg(folderPath));
        const QString temporaryPath =
            folder.filePath(QStringLiteral(".vesk-") + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                            QStringLiteral(".part"));
        QFile out(temporaryPath);
        if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            refuse(QStringLiteral("Cannot write into the download folder: %1").arg(out.errorString()));
        try {
            fill(out);
            if (!out.flush())
                refuse(QStringLiteral("Cannot write into the download folder: %1").arg(out.errorString()));
            out.close();
            const auto [stem, extension] = splitExtension(name);
            for (int n = 0; n < 10000; ++n) {
                const QString candidate =
                    n == 0 ? name : QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
                const QString target = folder.filePath(candidate);
                if (QFileInfo::exists(target))
                    continue;
                // A rename that does not replace: a file that appeared in between is kept.
                if (QFile::rename(temporaryPath, target))
                    return target;
                if (!QFileInfo::exists(target))
                    refuse(QStringLiteral("Cannot move the file into the download folder"));
            }
            refuse(QStringLiteral("Too many files named %1 in the download folder").arg(name));
        } catch (...) {
            out.close();
            QFile::remove(temporaryPath);
            throw;
        }
    }

    QString folder_;
};

} // namespace

GallerySaver* createGallerySaver(const QString& folder) {
    return new DownloadsSaver(folder);
}

} // namespace vesk::gallery

void GallerySaverRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(registrar, vesk::GallerySaverService, vesk::gallery::createGallerySaver(),
                                    [](void* service) { delete static_cast<vesk::GallerySaver*>(service); });
}
