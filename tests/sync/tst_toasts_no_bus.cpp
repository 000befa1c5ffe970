// Without a session bus there is nothing to show toasts on: no service, no report, and frames in
// the background raise nothing.
#include "sync_fixtures.h"

#include "notify/push.h"
#include "sync/message_sync.h"

#include <QTest>

using namespace vesk;
using namespace vesk::test;

class TestToastsNoBus : public QObject {
    Q_OBJECT
private slots:
    void noBusMeansNoToastService() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        HomeState home;
        home.setContext(&window);
        await(home.toasts()->init());
        QCOMPARE(home.toasts()->service(), nullptr);

        home.toasts()->onAppLifecycleChanged(Qt::ApplicationInactive);
        emit home.sync()->frameHandled();
        QTest::qWait(50);
        QCOMPARE(home.toasts()->lastNotificationId(), 0);
        QCOMPARE(dialogTexts(window), QStringList());
    }
};

int main(int argc, char** argv) {
    // A bus address that leads nowhere, and no display to start one from.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test-bus");
    qunsetenv("DISPLAY");
    QApplication app(argc, argv);
    TestToastsNoBus test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_toasts_no_bus.moc"
