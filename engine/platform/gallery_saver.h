// Platform service: saving an attachment into the user's Downloads folder.
#pragma once

#include <QByteArray>
#include <QString>

namespace vesk {

inline constexpr char GallerySaverService[] = "gallery_saver";

class GallerySaver {
public:
    virtual ~GallerySaver() = default;
    // The folder saved files go to.
    virtual QString downloadFolder() const = 0;
    // The name a file is saved under: the last path component of fileName. Throws
    // std::runtime_error with a clear text for an empty name, ".", "..", a name starting with "."
    // or holding control characters.
    virtual QString saveName(const QString& fileName) const = 0;
    // Copies the source file (or writes the bytes) into the folder under the last path component of
    // fileName, with " (1)", " (2)" ... before the extension when that name is taken, so that no
    // file there is ever replaced. Written to a temporary file in the folder and moved into place;
    // nothing is left behind on failure. Returns the saved file's path; throws std::runtime_error
    // with a clear text when the name is refused (empty, ".", "..", starting with "." or holding
    // control characters) or the copy fails. Blocks: call it off the interface thread.
    virtual QString saveFile(const QString& sourcePath, const QString& fileName) = 0;
    virtual QString saveBytes(const QByteArray& bytes, const QString& fileName) = 0;
};

} // namespace vesk
