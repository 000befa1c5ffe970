#include "push.h"

#include "core/failure.h"
#include "desktop_notifier.h"
#include "home/home_state.h"
#include "ui/error_display.h"

#include <QDBusConnection>
#include <QPointer>
#include <QTimer>

namespace vesk {

QCoro::Task<void> initPush(HomeState& home) {
    QPointer<HomeState> self(&home);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    auto* notifier = new DesktopNotifier(bus, &home);
    // Set before the initialisation: a service that failed it stays set, and its toasts fail
    // one by one where they are shown.
    home.localNotifier = notifier;
    std::exception_ptr failure;
    try {
        co_await notifier->initialise();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        // Without a notification daemon there is nobody to show toasts to.
        if (errorText(failure).contains(QLatin1String("SERVICE_NOT_AVAILABLE"))) {
            home.localNotifier = nullptr;
            notifier->deleteLater();
        }
        reportErrorLater(home.context, QStringLiteral("p:"), failure);
    }
}

void onAppLifecycleChanged(HomeState& home, Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        home.inForeground = false;
        return;
    }
    home.inForeground = true;
    if (home.localNotifier)
        QTimer::singleShot(0, &home, [&home] { cancelNotificationsOnResume(home); });
}

QCoro::Task<void> notifyNewMessage(QObject* service, int id) {
    auto* notifier = dynamic_cast<DesktopNotifier*>(service);
    if (!notifier)
        co_return;
    co_await notifier->show(id, QStringLiteral("New message"), QString());
}

QCoro::Task<void> cancelNotificationsOnResume(HomeState& home) {
    if (auto* notifier = dynamic_cast<DesktopNotifier*>(home.localNotifier))
        co_await notifier->closeAll();
}

QCoro::Task<void> notifyFrameHandled(HomeState& home) {
    if (home.inForeground || !home.localNotifier)
        co_return;
    home.lastNotificationId += 1;
    co_await notifyNewMessage(home.localNotifier, home.lastNotificationId);
}

} // namespace vesk
