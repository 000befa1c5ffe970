// The start-up sequence's failure loop: dialog, pause, a new run.
#include "home/home_state.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "ui/error_display.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

using namespace vesk;

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void failingStepShowsInitDialogAndRunsAgain() {
        QTemporaryDir dir;
        // A data folder that cannot be created: its parent is a file.
        const QString blocker = dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("XDG_DATA_HOME", QFile::encodeName(blocker));

        QWidget window;
        window.resize(800, 600);
        window.show();
        HomeState home;
        home.setContext(&window);
        home.setRetryDelay(std::chrono::milliseconds(50));
        int signInPushes = 0;
        home.setSignInPage([&]() -> QCoro::Task<void> {
            ++signInPushes;
            co_await insertAuth(QStringLiteral("00ff"), QStringLiteral("a@example.com"));
        });
        home.initHomeScreen();

        QTRY_VERIFY(window.findChild<ErrorDialog*>());
        auto* dialog = window.findChild<ErrorDialog*>();
        QVERIFY(dialog->text().startsWith(QStringLiteral("init: Cannot create the folder")));
        // No new run while the dialog is open.
        QTest::qWait(200);
        QCOMPARE(home.startupRuns(), 1);

        // Repair the folder, close the dialog: the next run gets as far as the sign-in screen.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
        dialog->dismiss();
        QTRY_COMPARE(home.startupRuns(), 2);
        QTRY_VERIFY(signInPushes > 0);
        QVERIFY(home.dataDir().endsWith(QStringLiteral("/data/vesk")));
        QVERIFY(QFile::exists(home.dataDir() + QStringLiteral("/vesk.db")));
        QVERIFY(appDatabase() && appDatabase()->isOpen());
        QTRY_VERIFY(home.account());
        QCOMPARE(home.account()->email, QStringLiteral("a@example.com"));
        QCOMPARE(signInPushes, 1);
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
