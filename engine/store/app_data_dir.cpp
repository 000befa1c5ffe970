#include "app_data_dir.h"

#include "core/failure.h"

#include <QDir>
#include <QStandardPaths>

#if defined(_WIN32)
#include "app_data_dir_windows.h"
#endif

namespace vesk {

QCoro::Task<QString> appDataDir() {
#if defined(_WIN32)
    // Roaming application data, then the company and product names of the host's version block.
    const auto windowsPath = windowsAppDataDir();
    if (!windowsPath)
        throw Failure(QStringLiteral("The application data folder cannot be found or created"));
    co_return QString::fromStdU16String(*windowsPath);
#else
    // The per-user application-support folder: $XDG_DATA_HOME/vesk, ~/.local/share/vesk by default.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        throw Failure(QStringLiteral("No application data folder is available"));
    const QString path = QDir(base).filePath(QStringLiteral("vesk"));
    if (!QDir().mkpath(path))
        throw Failure(QStringLiteral("Cannot create the folder %1").arg(path));
    co_return path;
#endif
}

} // namespace vesk
