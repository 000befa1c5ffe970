// A new user against the local chat service: start-up from an empty store shows the sign-in page,
// the address and the mailed code make an account row, and start-up goes on past the token and
// clock checks.
#include "api/api_client.h"
#include "app/app_root.h"
#include "core/app_config.h"
#include "devserver/devserver_process.h"
#include "engine/test_support.h"
#include "screens/home/home_screen.h"
#include "screens/signin/signin_screen.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace vesk;

// Runs the application's root widget against a real service process and signs in through the
// page's own fields and buttons. The server, its configuration and an empty data directory are set
// up before the root is built, because start-up reads them. Once start-up has settled, the stored
// account row is compared with the one the home state holds, and its token is used for a request
// to the service.
class TestSignInDevServer : public QObject {
    Q_OBJECT

private slots:
    void newUserSignsInAndStartUpGoesOn() {
        vesk::testing::DevServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        setAppConfig(AppConfig::fromFile(server.configPath()));
        QTemporaryDir dataHome;
        // Points the store at a temporary directory, so start-up finds no account and has to ask
        // for one.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));

        QWidget window;
        window.resize(900, 700);
        new QVBoxLayout(&window);
        HomeScreen* homeScreen = nullptr;
        // The factory hands the home screen to the root and keeps a pointer for the test; the
        // check after show() confirms it has been called by then.
        auto* root = new AppRoot(&window, [&homeScreen] { return homeScreen = new HomeScreen(); });
        window.show();
        QVERIFY(homeScreen);
        bool finished = false;
        connect(homeScreen->state(), &HomeState::startupFinished, this, [&finished] { finished = true; });

        Navigator* navigator = root->navigator();
        QTRY_VERIFY(qobject_cast<SignInScreen*>(navigator->top()));
        auto* screen = qobject_cast<SignInScreen*>(navigator->top());
        const QString address = QStringLiteral("carol@example.test");
        QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("emailField")),
                         QStringLiteral(" ") + address);
        QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("getCodeButton")), Qt::LeftButton);
        QTRY_COMPARE(screen->state()->signInStep, 2);
        // Reaching step 2 does not guarantee that the code can be read yet, so this waits until
        // the server has one for the address.
        QTRY_VERIFY(!server.latestCode(address).isEmpty());
        QTest::keyClicks(screen->findChild<QLineEdit*>(QStringLiteral("codeField")),
                         server.latestCode(address));
        QTest::mouseClick(screen->findChild<QPushButton*>(QStringLiteral("signinButton")), Qt::LeftButton);

        QTRY_COMPARE(navigator->top(), static_cast<QWidget*>(homeScreen));
        // Start-up may finish or stop updating early; both end the wait, and the loop below then
        // tells a failed start-up by its init: dialog.
        QTRY_VERIFY_WITH_TIMEOUT(finished || !homeScreen->state()->updating(), 20000);
        for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
            QVERIFY2(!dialog->isVisible() || !dialog->text().startsWith(QStringLiteral("init:")),
                     qPrintable(dialog->text()));

        const std::optional<AccountRow> account = vesk::test::await(loadAuth());
        QVERIFY(account);
        QCOMPARE(account->email, address);
        QVERIFY(homeScreen->state()->account());
        QCOMPARE(homeScreen->state()->account()->email, address);
        // The home state must hold the same token as the database row, not a copy from before the
        // sign-in.
        QCOMPARE(homeScreen->state()->token(), std::optional<QString>(account->token));
        QCOMPARE(homeScreen->state()->account()->device, account->device);
        // The stored token is one the service takes.
        QueryItems query;
        query.append({QStringLiteral("Token"), account->token});
        vesk::test::await(apiGet(QStringLiteral("Auth"), query));
    }
};

QTEST_MAIN(TestSignInDevServer)
#include "tst_signin_devserver.moc"
