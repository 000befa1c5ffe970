#include "desktop_notifier.h"

#include "core/failure.h"

#include <memory>
#include <qcorosignal.h>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace vesk {

namespace {

QDBusMessage notificationCall(const char* method) {
    return QDBusMessage::createMethodCall(
        QString::fromLatin1(DesktopNotifier::kService), QString::fromLatin1(DesktopNotifier::kPath),
        QString::fromLatin1(DesktopNotifier::kService), QString::fromLatin1(method));
}

// The reply of a call on the bus, awaited without blocking; a D-Bus error becomes a Failure.
QCoro::Task<QDBusMessage> callService(QDBusConnection bus, QDBusMessage message) {
    std::unique_ptr<QDBusPendingCallWatcher> watcher(new QDBusPendingCallWatcher(bus.asyncCall(message)));
    if (!watcher->isFinished())
        co_await qCoro(watcher.get(), &QDBusPendingCallWatcher::finished);
    const QDBusMessage reply = watcher->reply();
    if (watcher->isError()) {
        // No notification daemon on the bus is the desktop's form of an unavailable push
        // service, which the error display passes over.
        if (watcher->error().type() == QDBusError::ServiceUnknown)
            throw Failure(QStringLiteral("Desktop notifications: SERVICE_NOT_AVAILABLE (%1)")
                              .arg(watcher->error().message()));
        throw Failure(QStringLiteral("Desktop notifications: %1").arg(watcher->error().message()));
    }
    co_return reply;
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {}

QCoro::Task<void> DesktopNotifier::initialise() {
    co_await callService(bus_, notificationCall("GetServerInformation"));
}

QCoro::Task<void> DesktopNotifier::show(int id, QString title, QString body) {
    QDBusMessage message = notificationCall("Notify");
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry)}};
    message << QString::fromLatin1(kApplicationName) << uint(0) << QString() << title << body << QStringList()
            << hints << int(-1);
    QPointer<DesktopNotifier> self(this);
    const quint64 round = closeRounds_;
    const QDBusMessage reply = co_await callService(bus_, message);
    if (reply.arguments().isEmpty())
        throw Failure(QStringLiteral("Desktop notifications: the service gave the toast no id"));
    if (!self)
        co_return;
    const uint serverId = reply.arguments().first().toUInt();
    if (round == closeRounds_) {
        serverIds_.insert(id, serverId);
        co_return;
    }
    // The program came back while the toast was being shown: it goes with the others.
    QDBusMessage close = notificationCall("CloseNotification");
    close << serverId;
    try {
        co_await callService(bus_, close);
    } catch (const Failure&) {
    }
}

QCoro::Task<void> DesktopNotifier::closeAll() {
    ++closeRounds_;
    const QList<uint> ids = serverIds_.values();
    serverIds_.clear();
    for (const uint id : ids) {
        QDBusMessage message = notificationCall("CloseNotification");
        message << id;
        try {
            co_await callService(bus_, message);
        } catch (const Failure&) {
            // A toast the user closed already cannot be closed again; nothing to tell anyone.
        }
    }
}

} // namespace vesk
