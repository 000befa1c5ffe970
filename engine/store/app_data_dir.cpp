#include "app_data_dir.h"

#include "core/failure.h"

#include <QDir>
#include <QStandardPaths>

namespace vesk {

QCoro::Task<QString> appDataDir() {
    // The per-user application-support folder: $XDG_DATA_HOME/vesk, ~/.local/share/vesk by default.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw Failure(QStringLiteral("No application data folder is available"));
    const QString path = QDir(base).filePath(QStringLiteral("vesk"));
    if (!QDir().mkpath(path))
        throw Failure(QStringLiteral("Cannot create the folder %1").arg(path));
    co_return path;
}

} // namespace vesk
