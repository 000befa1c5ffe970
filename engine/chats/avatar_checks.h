// The avatar images a user picks for a chat: the size limit every picker applies, and the copies
// kept in the data directory under the UUID the file host gave them.
#pragma once

#include <optional>
#include <QByteArray>
#include <QString>

namespace vesk {

// The largest image file an avatar picker accepts; a file of exactly this size passes.
inline constexpr qint64 AvatarMaxBytes = 524288;

// An avatar as a screen holds it: a file path, or bytes (loaded from the store), or neither.
struct AvatarPick {
    std::optional<QString> path;
    std::optional<QByteArray> bytes;

    bool isPicked() const { return path.has_value() || bytes.has_value(); }
    bool operator==(const AvatarPick&) const = default;
};

// The picked file's length checked against AvatarMaxBytes: throws "The image is too big" (in the
// given language) for a larger file, or the file's error when it cannot be read.
void checkAvatarFile(const QString& path, bool chinese);

// Copies the file to dataDir/name, replacing a file of that name only once the copy is complete.
// Throws the file's error text.
void copyIntoDataDir(const QString& source, const QString& dataDir, const QString& name);

} // namespace vesk
