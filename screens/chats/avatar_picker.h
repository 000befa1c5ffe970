// The avatar picker family of the create, join and edit screens: the system's open-file dialog for
// images, and the size limit on whatever file it returns (the desktop dialog hands the file back
// unscaled, so no width or height limit applies).
#pragma once

#include <optional>
#include <qcorotask.h>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vesk {

// The picked image's path, or nothing when the user cancelled. Throws "The image is too big" for a
// file over AvatarMaxBytes, and a clear text when no file dialog service is registered.
QCoro::Task<std::optional<QString>> pickAvatarFile(QPointer<QWidget> parent, bool chinese);

} // namespace vesk
