/*
 * Delays the quit while registered owners finish, by running a local event loop until no holder is
 * left or time is up. drain() does so after each of its two signals, so holders that directly
 * connected slots add are waited for too.
 */
#include "quit_barrier.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace vesk {

QuitBarrier& QuitBarrier::instance() {
    static QuitBarrier barrier;
    return barrier;
}

void QuitBarrier::hold(QObject* owner) {
    if (!owner || holders_.contains(owner))
        return;
    holders_.insert(owner);
    connect(owner, &QObject::destroyed, this, [this](QObject* gone) { holders_.remove(gone); });
}

void QuitBarrier::release(QObject* owner) {
    if (holders_.remove(owner))
        disconnect(owner, &QObject::destroyed, this, nullptr);
}

void QuitBarrier::wait(std::chrono::milliseconds deadline) {
    const QDeadlineTimer until(deadline);
    QEventLoop loop;
    QTimer poll;
    // Holders finish through queued work (the database worker's replies); a short poll keeps the
    // wait simple and bounded.
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!isHeld() || until.hasExpired())
            loop.quit();
    });
    poll.start(5);
    if (isHeld() && !until.hasExpired())
        loop.exec();
    // Objects passed to deleteLater() are destroyed here, so those left from the quitting phase
    // are gone before closing() is emitted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QuitBarrier::drain(std::chrono::milliseconds deadline) {
    emit quitting();
    wait(deadline);
    emit closing();
    // Each phase gets the full deadline, so the default of 5000 ms allows about ten seconds in
    // total.
    wait(deadline);
}

void QuitBarrier::install() {
    static bool installed = false;
    if (installed || !QCoreApplication::instance())
        return;
    installed = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &instance(),
                     [] { instance().drain(); });
}

} // namespace vesk
