// New-message toasts while the program is in the background, cleared when it comes back.
#pragma once

#include <qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vesk {

// Shows the "New message" toast with the given id; does nothing when the service is no desktop
// notifier.
QCoro::Task<void> notifyNewMessage(QObject* service, int id);

class MessageToasts : public QObject {
    Q_OBJECT
public:
    explicit MessageToasts(QObject* parent = nullptr) : QObject(parent) {}

    void setReportContext(QWidget* context) { context_ = context; }

    // Sets up the desktop toast service when a session bus exists (none is no failure: there is
    // then nothing to show toasts on). Runs beside start-up and reports its own failures with "p:".
    QCoro::Task<void> init();
    // The lifecycle observer: any state but active counts as background; coming back clears the
    // toasts after a zero delay.
    void onAppLifecycleChanged(Qt::ApplicationState state);
    // Removes every toast of the program; failures are not reported.
    QCoro::Task<void> cancelAll();
    // Runs after each frame that was handled without failure: in the background, with the service
    // set, the next toast id and its toast. Failures go to the caller.
    QCoro::Task<void> frameHandled();

    QObject* service() const { return service_; }
    bool inForeground() const { return inForeground_; }
    int lastNotificationId() const { return lastNotificationId_; }

private:
    QPointer<QWidget> context_;
    QPointer<QObject> service_;
    bool inForeground_ = true;
    int lastNotificationId_ = 0;
};

} // namespace vesk
