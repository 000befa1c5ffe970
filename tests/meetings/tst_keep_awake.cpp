// Keeping the display awake through the freedesktop screensaver on a private session bus.
#include "engine/private_bus.h"
#include "platform/keep_awake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QtTest>

namespace {

// The desktop's screensaver as far as the inhibitor sees it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Calls in order of arrival, as text, so a test can compare the sequence and the arguments in
    // one step.
    QStringList calls;
    // Inhibit increments before returning, so the first cookie of each new fake is 42, the number
    // the tests expect back in UnInhibit.
    uint nextCookie = 41;

public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        calls << QStringLiteral("Inhibit %1 (%2)").arg(application, reason);
        return ++nextCookie;
    }
    void UnInhibit(uint cookie) { calls << QStringLiteral("UnInhibit %1").arg(cookie); }
};

} // namespace

class TestKeepAwake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // A skip here in initTestCase skips the whole class, since every test needs the private
        // bus.
        if (!vesk::test::PrivateSessionBus::available())
            QSKIP("dbus-daemon is not installed");
        address_ = bus_.start();
        QVERIFY(!address_.isEmpty());
    }

    void cleanup() {
        // Runs after each test and frees the screensaver name; otherwise the next connectPair
        // could not register it and would abort in qFatal.
        for (const QString& name : std::as_const(connections_)) {
            QDBusConnection(name).unregisterService(QStringLiteral("org.freedesktop.ScreenSaver"));
            QDBusConnection::disconnectFromBus(name);
        }
        connections_.clear();
    }

    void cleanupTestCase() { bus_.stop(); }

    // One request however often it is asked for; the cookie that Inhibit gave goes back.
    void inhibitsOnceAndReleasesTheCookie() {
        auto [client, saver] = connectPair(QStringLiteral("a"));
        auto awake = vesk::makeScreenSaverInhibitor(client);
        awake->enable();
        awake->enable();
        QVERIFY(awake->enabled());
        // The fake lives in this thread, so its slot runs only once the retrying compare spins the
        // event loop. Comparing the whole list also shows that the second enable() had added no
        // call by then.
        QTRY_COMPARE(saver->calls, QStringList{QStringLiteral("Inhibit vesk (Video meeting)")});
        awake->disable();
        awake->disable();
        QVERIFY(!awake->enabled());
        QTRY_COMPARE(saver->calls.size(), 2);
        QCOMPARE(saver->calls[1], QStringLiteral("UnInhibit 42"));
    }

    // Leaving before the screensaver answered still gives the request back.
    void disableBeforeTheAnswer() {
        auto [client, saver] = connectPair(QStringLiteral("b"));
        auto awake = vesk::makeScreenSaverInhibitor(client);
        awake->enable();
        // No event loop has run since enable(), so the fake has not answered and the cookie is
        // still unknown; the release has to wait for the reply.
        awake->disable();
        QTRY_COMPARE(saver->calls.size(), 2);
        QCOMPARE(saver->calls[1], QStringLiteral("UnInhibit 42"));
    }

    // No screensaver on the bus, or no bus at all: nothing fails.
    void withoutScreenSaverOrBus() {
        const QDBusConnection client = QDBusConnection::connectToBus(address_, QStringLiteral("lonely"));
        QVERIFY(client.isConnected());
        auto awake = vesk::makeScreenSaverInhibitor(client);
        awake->enable();
        // Spins the event loop so that a failed reply can arrive while the request is still on.
        QTest::qWait(100);
        awake->disable();
        QVERIFY(!awake->enabled());

        auto offline = vesk::makeScreenSaverInhibitor(QDBusConnection(QStringLiteral("never connected")));
        offline->enable();
        // enabled() reports what was asked for, not whether a screensaver granted it.
        QVERIFY(offline->enabled());
        offline->disable();
        QVERIFY(!offline->enabled());
    }

private:
    // Saver and client get separate connections, so calls pass through the bus. The name must
    // differ per test, because connectToBus hands back an existing connection of the same name.
    std::pair<QDBusConnection, std::shared_ptr<FakeScreenSaver>> connectPair(const QString& name) {
        QDBusConnection service = QDBusConnection::connectToBus(address_, QStringLiteral("saver-") + name);
        auto saver = std::make_shared<FakeScreenSaver>();
        if (!service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")))
            qFatal("cannot own the screensaver name");
        service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), saver.get(),
                               QDBusConnection::ExportAllSlots);
        // registerObject takes no ownership; this reference keeps the fake alive after the test's
        // own pointer is gone, until cleanup() disconnects.
        savers_.push_back(saver);
        connections_ << QStringLiteral("saver-") + name;
        return {QDBusConnection::connectToBus(address_, QStringLiteral("client-") + name), saver};
    }

    vesk::test::PrivateSessionBus bus_;
    QString address_;
    QStringList connections_;
    std::vector<std::shared_ptr<FakeScreenSaver>> savers_;
};

QTEST_MAIN(TestKeepAwake)
#include "tst_keep_awake.moc"
