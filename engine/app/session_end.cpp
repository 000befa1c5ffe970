/*
 * Marks the session ended before telling listeners, then deletes the database; a repeated sign-out
 * skips the signal but deletes again.
 */
#include "app/session_end.h"

#include "store/migrations.h"

namespace vesk {

SessionEnd& SessionEnd::instance() {
    static SessionEnd session;
    return session;
}

void SessionEnd::end() {
    if (ended_)
        return;
    ended_ = true;
    emit ending();
}

QCoro::Task<void> signOutOfDevice() {
    SessionEnd::instance().end();
    co_await deleteDatabaseFile();
}

} // namespace vesk
