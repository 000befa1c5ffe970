// New-message toasts while the program is in the background, cleared when it comes back.
#pragma once

#include <qcorotask.h>
#include <QObject>

namespace vesk {

class HomeState;

// Sets up the desktop toast service when a session bus exists (none is no failure: there is then
// nothing to show toasts on). Runs beside start-up and reports its own failures with "p:".
QCoro::Task<void> initPush(HomeState& home);

// The lifecycle observer: any state but active counts as background; coming back clears the
// toasts after a zero delay.
void onAppLifecycleChanged(HomeState& home, Qt::ApplicationState state);

// Shows the "New message" toast with the given id; does nothing when the service is no desktop
// notifier.
QCoro::Task<void> notifyNewMessage(QObject* service, int id);

// Removes every toast of the program; failures are not reported.
QCoro::Task<void> cancelNotificationsOnResume(HomeState& home);

// Runs after each node socket frame that was handled without failure: in the background, with the
// service set, the next toast id and its toast. Failures go to the caller.
QCoro::Task<void> notifyFrameHandled(HomeState& home);

} // namespace vesk
