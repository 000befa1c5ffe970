/*
 * Runs the sign-out as a coroutine that awaits the deletion, then marks it done or shows a snack
 * with the error.
 */
#include "sign_out_state.h"

#include "app/session_end.h"
#include "core/failure.h"
#include "core/platform.h"
#include "ui/error_display.h"

namespace vesk {

SignOutState::SignOutState(QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), deleteDatabase(signOutOfDevice) {}

QCoro::Task<void> SignOutState::signOut() {
    if (busy || done)
        co_return;
    busy = true;
    emit changed();
    // These copies live in the coroutine's frame, because the object may be destroyed during the
    // wait; afterwards members are touched only while self is set.
    QPointer<SignOutState> self(this);
    const bool chinese = isChinese;
    const QPointer<QWidget> where = context;
    std::exception_ptr failure;
    try {
        co_await deleteDatabase();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (where)
            showFailureSnack(
                where, (chinese ? QStringLiteral("退出失败: ") : QStringLiteral("Failed to sign out: ")) +
                           errorText(failure));
    } else if (self) {
        done = true;
    }
    if (self) {
        busy = false;
        emit changed();
    }
}

} // namespace vesk
