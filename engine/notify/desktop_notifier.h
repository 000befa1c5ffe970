// Desktop toasts through the freedesktop notification service on the session bus.
#pragma once

#include <qcorotask.h>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

namespace vesk {

class DesktopNotifier : public QObject {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    // The name toasts are shown under, and the desktop entry they belong to.
    static constexpr const char* kApplicationName = "Vesk";
    static constexpr const char* kDesktopEntry = "vesk";

    explicit DesktopNotifier(QDBusConnection bus, QObject* parent = nullptr);

    // Asks the service who it is; fails when no notification service answers on the bus.
    QCoro::Task<void> initialise();
    // Shows a toast with a title and a body; `id` is this program's number for it.
    QCoro::Task<void> show(int id, QString title, QString body);
    // Removes every toast this program has shown; failures are ignored.
    QCoro::Task<void> closeAll();

    int shownCount() const { return int(serverIds_.size()); }

private:
    QDBusConnection bus_;
    // Our toast ids to the ids that the service gave them.
    QHash<int, uint> serverIds_;
    // Counts closeAll calls: a toast whose id comes back after one is closed at once.
    quint64 closeRounds_ = 0;
};

} // namespace vesk
