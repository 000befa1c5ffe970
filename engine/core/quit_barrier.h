// Work that must finish before the program ends: a conversation saving its draft, the home state
// closing the database. When the application is about to quit its event loop has already ended, so
// the barrier announces the quit and serves events itself until every holder has let go, or until
// a deadline.
#pragma once

#include <QObject>
#include <QSet>

// After the Qt headers: moc cannot parse <chrono> on its own.
#include <chrono>

namespace vesk {

class QuitBarrier : public QObject {
    Q_OBJECT
public:
    static QuitBarrier& instance();

    // The owner's work must end before the database closes; released by release() or when the
    // owner goes.
    void hold(QObject* owner);
    void release(QObject* owner);
    bool isHeld() const { return !holders_.isEmpty(); }

    // Called once as the application quits: `quitting` (screens close), the wait for the holders,
    // then `closing` (the store), and the wait again.
    void drain(std::chrono::milliseconds deadline = std::chrono::milliseconds(5000));
    // Connects drain() to the application's aboutToQuit; once per run.
    static void install();

signals:
    void quitting();
    void closing();

private:
    void wait(std::chrono::milliseconds deadline);

    QSet<QObject*> holders_;
};

} // namespace vesk
