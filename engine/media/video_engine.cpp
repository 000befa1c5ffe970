#include "video_engine.h"

#include "mpv_library.h"

#include <cstdio>
#include <qcorofuture.h>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace vesk {

namespace {

// Confirms that the library is installed; it is loaded, with its codec stack, when a video is
// first opened, so start-up neither waits for it nor keeps it resident.
QString startLibrary() {
    QString error;
    return findMpvLibrary(&error) ? QString() : error;
}

} // namespace

QCoro::Task<bool> initVideoEngine() {
    static bool initialised = false;
    if (initialised)
        co_return true;
    QFuture<QString> loading = QtConcurrent::run(startLibrary);
    const QString error = co_await loading;
    if (!error.isEmpty()) {
        std::printf("The video playback libraries (libmpv) could not be loaded: %s. Install libmpv, or set "
                    "LIBMPV_LIBRARY_PATH to the library file, to run Vesk.\n",
                    error.toLocal8Bit().constData());
        std::fflush(stdout);
        co_return false;
    }
    initialised = true;
    co_return true;
}

} // namespace vesk
