#include "app_data_dir.h"

#include "core/failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    // The folder holds the database with every chat Key and the session token: only its owner may
    // enter it. It is made so from the start, and a folder left readable by an earlier version is
    // tightened.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QString path = QDir(base).filePath(QStringLiteral("vesk"));
    if (!QDir().mkpath(base) ||
        (!QFileInfo(path).isDir() && !QDir(base).mkdir(QStringLiteral("vesk"), ownerOnly)))
        throw Failure(QStringLiteral("Cannot create the folder %1").arg(path));
    // permissions() adds the bits of the calling user; only the mode's own bits are compared.
    const QFile::Permissions userBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    if ((QFile::permissions(path) & ~userBits) != ownerOnly && !QFile::setPermissions(path, ownerOnly))
        throw Failure(QStringLiteral("Cannot make the folder %1 private").arg(path));
    co_return path;
#endif
}

} // namespace vesk
