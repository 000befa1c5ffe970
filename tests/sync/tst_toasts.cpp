// New-message toasts over a private session bus with a stand-in notification service: numbered
// toasts in the background, none in the foreground, all cleared on return, and the reports of a
// bus without a notification service.
#include "engine/private_bus.h"
#include "sync_fixtures.h"

#include "notify/desktop_notifier.h"
#include "notify/push.h"
#include "sync/message_sync.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QTest>

using namespace vesk;
using namespace vesk::test;

namespace {

// Answers the three calls of the notification service and keeps what it was asked.
class FakeNotifications : public QDBusVirtualObject {
public:
    // One recorded Notify call. `id` is the number the service gave that toast, stored even while
    // its reply is held back, so a test can name the toast before the program knows its id.
    struct Shown {
        QString application;
        QString title;
        QString body;
        uint id = 0;
    };
    QList<Shown> shown;
    QList<uint> closed;
    // While set, the ids of new toasts are held back until releaseReplies().
    bool holdReplies = false;

    // The flag drops first, so a Notify that arrives later is answered at once. Each held reply
    // goes out on the connection its call came in on, which is why the pairs keep both.
    void releaseReplies() {
        holdReplies = false;
        for (auto& [connection, reply] : held_)
            connection.send(reply);
        held_.clear();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Dispatch goes by member name alone; path and interface are not looked at. Whichever call
        // is recognised gets a reply, since the caller may be waiting for one.
        const QString member = message.member();
        if (member == u"GetServerInformation") {
            connection.send(
                message.createReply(QVariantList{QStringLiteral("fake"), QStringLiteral("vesk tests"),
                                                 QStringLiteral("1"), QStringLiteral("1.2")}));
        } else if (member == u"Notify") {
            const QVariantList args = message.arguments();
            // Notify's arguments are positional: 0 is the application name, 3 the summary and 4
            // the body. `value()` yields an invalid QVariant for a missing argument, so a short
            // call is recorded with empty strings instead of asserting.
            shown.append(
                Shown{args.value(0).toString(), args.value(3).toString(), args.value(4).toString(), nextId_});
            // The id is recorded above and advanced here, so the recorded toast and its reply
            // carry the same number: the first toast is 100 in both.
            const QDBusMessage reply = message.createReply(QVariant::fromValue(nextId_++));
            if (holdReplies)
                held_.append({connection, reply});
            else
                connection.send(reply);
        } else if (member == u"CloseNotification") {
            closed.append(message.arguments().value(0).toUInt());
            connection.send(message.createReply());
        } else {
            // False tells Qt D-Bus that the call was not handled here.
            return false;
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

private:
    // Starts far from the notifier's own count of 1, 2, 3, so a mix-up of the two numberings
    // shows. It runs on across tests: `init()` clears the lists but not this.
    uint nextId_ = 100;
    QList<std::pair<QDBusConnection, QDBusMessage>> held_;
};

} // namespace

// One bus, one service and one window serve the whole run, while each test gets a new HomeState.
// Qt Test runs the slots in declaration order, and the first test counts on that: it expects ids
// from 100, so no toast may be raised before it.
class TestToasts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        const QByteArray address = bus_.start().toUtf8();
        QVERIFY2(!address.isEmpty(), "dbus-daemon did not start");
        // Must be set before anything in this process opens the session bus, because Qt keeps that
        // connection once made. The fake service uses a separate, named connection to the same
        // address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        service_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
            QString::fromUtf8(address), QStringLiteral("notification-service")));
        QVERIFY(service_->isConnected());
        QVERIFY(service_->registerVirtualObject(QString::fromLatin1(DesktopNotifier::kPath), &fake_));
        QVERIFY(service_->registerService(QString::fromLatin1(DesktopNotifier::kService)));
        window_.resize(800, 600);
        window_.show();
    }

    void cleanupTestCase() {
        service_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        bus_.stop();
    }

    void init() {
        fake_.shown.clear();
        fake_.closed.clear();
        // A new HomeState brings a notification count of 0, which the tests compare against.
        home_ = std::make_unique<HomeState>();
        home_->setContext(&window_);
    }

    void cleanup() {
        // The window outlives the test, so dialogs left on it would show up in the next test's
        // `dialogTexts()`.
        home_.reset();
        closeDialogs(window_);
    }

    void backgroundFramesRaiseNumberedToastsUntilTheReturn() {
        MessageToasts* toasts = home_->toasts();
        await(toasts->init());
        QVERIFY(toasts->service());
        // The setting is not consulted for desktop toasts.
        home_->setSettings(HomeSettings{true, true, false});
        toasts->onAppLifecycleChanged(Qt::ApplicationInactive);
        QVERIFY(!toasts->inForeground());
        for (int i = 0; i < 3; ++i)
            emit home_->sync()->frameHandled();
        // Counted as the frames are handled, without waiting for the bus; the calls themselves
        // arrive later, hence the retrying compare that follows.
        QCOMPARE(toasts->lastNotificationId(), 3);
        QTRY_COMPARE(fake_.shown.size(), 3);
        for (const FakeNotifications::Shown& toast : fake_.shown) {
            QCOMPARE(toast.application, QStringLiteral("Vesk"));
            QCOMPARE(toast.title, QStringLiteral("New message"));
            QCOMPARE(toast.body, QString());
        }

        toasts->onAppLifecycleChanged(Qt::ApplicationActive);
        QVERIFY(toasts->inForeground());
        QTRY_COMPARE(fake_.closed.size(), 3);
        // The order of the close calls is not part of the check, so they are sorted before the
        // compare.
        std::sort(fake_.closed.begin(), fake_.closed.end());
        QCOMPARE(fake_.closed, (QList<uint>{100, 101, 102}));
        QCOMPARE(dialogTexts(window_), QStringList());
    }

    // A toast whose id comes back only after the program returned is closed with the others.
    void toastStillBeingShownAtTheReturnIsClosed() {
        MessageToasts* toasts = home_->toasts();
        await(toasts->init());
        toasts->onAppLifecycleChanged(Qt::ApplicationInactive);
        fake_.holdReplies = true;
        emit home_->sync()->frameHandled();
        // The call has arrived but its id is withheld, so the return to the foreground below
        // happens while the program cannot yet name the toast.
        QTRY_COMPARE(fake_.shown.size(), 1);
        toasts->onAppLifecycleChanged(Qt::ApplicationActive);
        QTest::qWait(50);
        fake_.releaseReplies();
        QTRY_COMPARE(fake_.closed, QList<uint>{fake_.shown.first().id});
    }

    void foregroundFramesRaiseNone() {
        MessageToasts* toasts = home_->toasts();
        await(toasts->init());
        toasts->onAppLifecycleChanged(Qt::ApplicationActive);
        emit home_->sync()->frameHandled();
        QTest::qWait(50);
        QVERIFY(fake_.shown.isEmpty());
        QCOMPARE(toasts->lastNotificationId(), 0);
    }

    void aBusWithoutTheServiceShowsNothing() {
        // A desktop without a notification daemon: no dialog at start-up, and none per frame.
        QVERIFY(service_->unregisterService(QString::fromLatin1(DesktopNotifier::kService)));
        MessageToasts* toasts = home_->toasts();
        await(toasts->init());
        QVERIFY(!toasts->service());
        toasts->onAppLifecycleChanged(Qt::ApplicationInactive);
        emit home_->sync()->frameHandled();
        QTest::qWait(100);
        QCOMPARE(dialogTexts(window_), QStringList());
        QVERIFY(service_->registerService(QString::fromLatin1(DesktopNotifier::kService)));
    }

private:
    vesk::test::PrivateSessionBus bus_;
    std::unique_ptr<QDBusConnection> service_;
    FakeNotifications fake_;
    QWidget window_;
    std::unique_ptr<HomeState> home_;
};

QTEST_MAIN(TestToasts)
#include "tst_toasts.moc"
