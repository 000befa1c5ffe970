/*
 * Keeps the display on by holding at most one Inhibit request with the desktop's screensaver over
 * D-Bus. The caller's wish (enabled_) is kept apart from the request's progress: pending_ while a
 * reply is awaited, cookie_ once it is granted. enable and disable change the wish at once, and
 * the reply handler brings the request into line with it.
 */
#include "keep_awake.h"

#include "toolkit/binding.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>

#include <optional>

namespace vesk {

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

class ScreenSaverInhibitor final : public KeepAwake {
public:
    explicit ScreenSaverInhibitor(QDBusConnection bus) : bus_(std::move(bus)) {}

    ~ScreenSaverInhibitor() override { disable(); }

    void enable() override {
        if (enabled_)
            return;
        enabled_ = true;
        // After enable, disable, enable in quick succession the first request is still unanswered;
        // its reply serves the latest wish, so no second Inhibit is sent.
        if (pending_ || cookie_ || !bus_.isConnected())
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
        call << QStringLiteral("vesk") << QStringLiteral("Video meeting");
        pending_ = true;
        auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), &context_);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                         [this](QDBusPendingCallWatcher* done) {
                             done->deleteLater();
                             pending_ = false;
                             const QDBusPendingReply<uint> reply = *done;
                             // enabled_ stays true after a refusal, so another enable returns
                             // early; only disable followed by enable asks again.
                             if (reply.isError()) {
                                 qInfo().noquote() << "The display may sleep during the meeting:"
                                                   << reply.error().message();
                                 return;
                             }
                             cookie_ = reply.value();
                             // Left while the request was on its way.
                             if (!enabled_)
                                 release();
                         });
    }

    void disable() override {
        if (!enabled_)
            return;
        enabled_ = false;
        // Until the reply arrives there is no cookie to give back, so the handler releases it
        // instead.
        if (!pending_)
            release();
    }

    bool enabled() const override { return enabled_; }

private:
    void release() {
        if (!cookie_)
            return;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"));
        call << *cookie_;
        // Forgetting the cookie makes a repeated release send nothing and lets the next enable ask
        // afresh.
        cookie_.reset();
        bus_.asyncCall(call);
    }

    QDBusConnection bus_;
    // Owns the watchers and is the connection's context, so no reply handler runs on a destroyed
    // inhibitor.
    QObject context_;
    bool enabled_ = false;
    bool pending_ = false;
    std::optional<uint> cookie_;
};

} // namespace

KeepAwake& keepAwake() {
    // Looked up on each call, so a service registered later replaces the built-in one.
    if (auto* registered = toolkit::service<KeepAwake>(KeepAwakeService))
        return *registered;
    // Kept until the process ends: the screensaver drops a request when its sender leaves the bus.
    static KeepAwake* const builtIn = makeScreenSaverInhibitor(QDBusConnection::sessionBus()).release();
    return *builtIn;
}

std::unique_ptr<KeepAwake> makeScreenSaverInhibitor(QDBusConnection bus) {
    return std::make_unique<ScreenSaverInhibitor>(std::move(bus));
}

} // namespace vesk
