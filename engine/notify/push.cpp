#include "push.h"

#include "core/failure.h"
#include "desktop_notifier.h"
#include "ui/error_display.h"

#include <QDBusConnection>
#include <QPointer>
#include <QTimer>

namespace vesk {

QCoro::Task<void> MessageToasts::init() {
    QPointer<MessageToasts> self(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return;
    auto* notifier = new DesktopNotifier(bus, this);
    // Set before the initialisation: a service that failed it stays set, and its toasts fail
    // one by one where they are shown.
    service_ = notifier;
    std::exception_ptr failure;
    try {
        co_await notifier->initialise();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        // Without a notification daemon there is nobody to show toasts to.
        if (errorText(failure).contains(QLatin1String("SERVICE_NOT_AVAILABLE"))) {
            service_ = nullptr;
            notifier->deleteLater();
        }
        reportErrorLater(context_, QStringLiteral("p:"), failure);
    }
}

void MessageToasts::onAppLifecycleChanged(Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) {
        inForeground_ = false;
        return;
    }
    inForeground_ = true;
    if (service_)
        QTimer::singleShot(0, this, [this] { cancelAll(); });
}

QCoro::Task<void> notifyNewMessage(QObject* service, int id) {
    auto* notifier = dynamic_cast<DesktopNotifier*>(service);
    if (!notifier)
        co_return;
    co_await notifier->show(id, QStringLiteral("New message"), QString());
}

QCoro::Task<void> MessageToasts::cancelAll() {
    if (auto* notifier = dynamic_cast<DesktopNotifier*>(service_.data()))
        co_await notifier->closeAll();
}

QCoro::Task<void> MessageToasts::frameHandled() {
    if (inForeground_ || !service_)
        co_return;
    lastNotificationId_ += 1;
    co_await notifyNewMessage(service_, lastNotificationId_);
}

} // namespace vesk
