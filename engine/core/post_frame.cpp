/*
 * A zero timer queues the callback, dropped if the application object goes first.
 */
#include "post_frame.h"

#include <QCoreApplication>
#include <QTimer>

namespace vesk {

void runAfterFrame(std::function<void()> callback) {
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(callback));
}

} // namespace vesk
