// Signing out ends the run's session: the database file goes, so everything that would still reach
// it (the node socket, background work of open screens, start-up retries) stops for good first.
#pragma once

#include <qcorotask.h>
#include <QObject>

namespace vesk {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    static SessionEnd& instance();
    // True from the moment the sign-out begins; nothing of this run starts again after it.
    bool ended() const { return ended_; }
    // Emitted once: listeners stop their work at once, without waiting for anything.
    void end();
    // Tests start a new session in the same process.
    void resetForTest() { ended_ = false; }

signals:
    void ending();

private:
    bool ended_ = false;
};

// Ends the session, then closes the database and deletes vesk.db with its -wal, -shm and -journal
// files. A failure to delete is thrown; the session stays ended and a retry deletes again.
QCoro::Task<void> signOutOfDevice();

} // namespace vesk
