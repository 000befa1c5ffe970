// Without a session bus there is nothing to show toasts on: no service, no report, and frames in
// the background raise nothing.
#include "sync_fixtures.h"

#include "notify/push.h"
#include "sync/node_socket.h"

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
        home.context = &window;
        await(initPush(home));
        QCOMPARE(home.localNotifier, nullptr);

        onAppLifecycleChanged(home, Qt::ApplicationInactive);
        await(onNodeSocketData(
            home, QStringLiteral(R"({"MessageUUID":"m","ChatUUID":"c","UserUUID":"u","Payload":""})"),
            [](const QString&) {}));
        QTest::qWait(50);
        QCOMPARE(home.lastNotificationId, 0);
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
