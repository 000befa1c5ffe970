// The account and device pages offscreen: sign-out's one deletion at a time, its failure snack and
// the notice that allows no way back; About's rows and how they open; the add-chat page's own
// checks of the line.
#include "engine/test_support.h"
#include "messages/message_fixtures.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "platform/url_launcher.h"
#include "screens/account/about_screen.h"
#include "screens/account/sign_out_screen.h"
#include "screens/devices/add_chat_screen.h"
#include "screens/devices/chats_backup_screen.h"
#include "toolkit/binding.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QApplication>
#include <qcorotimer.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace vesk;

namespace {

// Records each request in order and reports success, so no browser opens and a test can compare
// both the address and the mode.
struct FakeLauncher : UrlLauncher {
    QList<std::pair<QUrl, Mode>> opened;
    bool launch(const QUrl& url, Mode mode) override {
        opened.append({url, mode});
        return true;
    }
};

// A navigator in a window with one root page and the page under test on top.
struct Shown {
    // The blank root page matters: with something to go back to, a refused pop is the decision of
    // the page under test and not the result of an empty stack. The navigator is sized by hand
    // because no layout in the window does it.
    explicit Shown(QWidget* page) {
        window.resize(900, 700);
        navigator = new Navigator(&window);
        navigator->resize(window.size());
        navigator->addWidget(new QWidget);
        navigator->push(page);
        window.show();
    }
    QWidget window;
    // Owned by the window as its child, so it must not be deleted here.
    Navigator* navigator;
};

// Finds every ErrorDialog below the window, visible or not. A dismissed dialog counts until it is
// gone, so callers that need an empty list have to wait for it.
QStringList dialogTexts(QWidget& window) {
    QStringList texts;
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        texts.append(dialog->text());
    return texts;
}

} // namespace

class TestDeviceScreens : public QObject {
    Q_OBJECT
private slots:
    void signOutRunsOneDeletionThenRefusesBack() {
        auto* screen = new SignOutScreen();
        int calls = 0;
        bool release = false;
        // Replaces the real deletion with one that stays pending until release is set, which lets
        // the test look at the page halfway through. The locals are captured by reference, so the
        // task has to end before the slot does.
        screen->state()->deleteDatabase = [&]() -> QCoro::Task<void> {
            ++calls;
            while (!release)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        };
        Shown shown(screen);
        auto* button = screen->findChild<QPushButton*>(QStringLiteral("signOutButton"));
        auto* back = screen->findChild<QToolButton*>(QStringLiteral("backButton"));
        QVERIFY(back->isVisible());
        QCOMPARE(button->accessibleName(), QStringLiteral("Sign Out"));

        // No wait follows the key press: the page must already be busy when keyClick returns, or a
        // quick second press could start another deletion.
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(screen->state()->busy);
        QVERIFY(!button->isEnabled());
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("signOutBusy"))->isVisible());
        // A click on a disabled button does nothing, so this checks the button. The direct
        // signOut() call after it goes round the button and checks that the state itself refuses a
        // second run. Both must leave calls at 1.
        button->click();
        screen->state()->signOut();
        // Up to here the deletion could not finish, so the checks above all saw the page in the
        // middle of it.
        release = true;
        QTRY_VERIFY(screen->state()->done);
        QCOMPARE(calls, 1);
        QVERIFY(!screen->state()->busy);

        QVERIFY(!back->isVisible());
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("signOutDoneText"))->text(),
                 QStringLiteral("Please restart the app"));
        // The hidden button is not the only way back. Escape and maybePop() are tried as well, and
        // the page must still be on top after both.
        QTest::keyClick(shown.navigator, Qt::Key_Escape);
        QVERIFY(!shown.navigator->maybePop());
        QCOMPARE(shown.navigator->top(), screen);
    }

    void failedSignOutShowsTheRedSnackAndStaysUsable_data() {
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("snack");
        // Only the part before the colon is translated; the failure's own text is shown unchanged
        // in both languages.
        QTest::newRow("English") << false << "Failed to sign out: Cannot delete vesk.db: busy";
        QTest::newRow("Chinese") << true << "退出失败: Cannot delete vesk.db: busy";
    }

    void failedSignOutShowsTheRedSnackAndStaysUsable() {
        QFETCH(bool, chinese);
        QFETCH(QString, snack);
        auto* screen = new SignOutScreen();
        screen->state()->isChinese = chinese;
        int calls = 0;
        screen->state()->deleteDatabase = [&]() -> QCoro::Task<void> {
            ++calls;
            // Suspends once even with a zero delay, so the failure arrives from the event loop
            // after signOut() has gone busy, as a real one would.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            throw Failure(QStringLiteral("Cannot delete vesk.db: busy"), FailureKind::Database);
        };
        Shown shown(screen);
        // QApplication::focusWidget() is of use only in an active window, so the focus check below
        // depends on this wait.
        shown.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&shown.window));
        auto* button = screen->findChild<QPushButton*>(QStringLiteral("signOutButton"));
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY(!screen->state()->busy);
        QVERIFY(!screen->state()->done);
        // The keyboard is back on the button, not moved on to another control while it was disabled.
        QCOMPARE(QApplication::focusWidget(), button);
        auto* label = shown.window.findChild<QLabel*>(QStringLiteral("snackMessage"));
        QVERIFY(label);
        QCOMPARE(label->text(), snack);
        // Reads the colour from the painted label near its left edge, so a background that is set
        // but not drawn fails here even when the text is right.
        QCOMPARE(label->grab().toImage().pixelColor(8, label->height() / 2), kFailureSnackBackground);
        QVERIFY(button->isEnabled());
        // A second run has to start, which shows that the first failure cleared the busy state and
        // did not merely enable the button.
        button->click();
        QTRY_COMPARE(calls, 2);
        // Going back is still allowed.
        QVERIFY(shown.navigator->maybePop());
    }

    void aboutRowsOpenTheirPages_data() {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("external");
        // True for pages that must open outside the app, false where the platform may choose.
        QTest::newRow("website") << "websiteRow"
                                 << "https://web.test/vesk.html?Token=00ff" << true;
        // This address is taken whole from the configuration. The other rows build theirs from
        // websiteHost, and only the website row carries the token given to the page.
        QTest::newRow("licences") << "licensesRow"
                                  << "https://licences.test/list" << false;
        QTest::newRow("delete account") << "deleteAccountRow"
                                        << "https://web.test/vesk/delete.html" << true;
        QTest::newRow("privacy") << "privacyRow"
                                 << "https://web.test/privacy.html" << false;
        QTest::newRow("terms") << "termsRow"
                               << "https://web.test/terms.html" << false;
    }

    void aboutRowsOpenTheirPages() {
        QFETCH(QString, row);
        QFETCH(QString, url);
        QFETCH(bool, external);
        AppConfig config;
        config.websiteHost = QStringLiteral("web.test");
        config.openSourceLicencesUrl = QStringLiteral("https://licences.test/list");
        setAppConfig(config);
        FakeLauncher launcher;
        // The registry gets a plain pointer to a local object, so the service must be removed
        // again before the launcher goes out of scope.
        toolkit::registerService(kUrlLauncherService, static_cast<UrlLauncher*>(&launcher), nullptr);
        auto* screen = new AboutScreen(QStringLiteral("00ff"));
        Shown shown(screen);
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
                 QStringLiteral("v20260815"));
        auto* button = screen->findChild<QPushButton*>(row);
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), button->text());
        // Space presses a push button by default, Return not in every case, so both are tried.
        // Each must cause exactly one launch, and the two must be equal.
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        // Done before the comparisons below, because a failed QCOMPARE returns at once and would
        // leave the registry with a pointer to a dead launcher.
        toolkit::registerService(kUrlLauncherService, nullptr, nullptr);
        QCOMPARE(launcher.opened.size(), 2);
        QCOMPARE(launcher.opened.last(), launcher.opened.first());
        QCOMPARE(launcher.opened.first().first.toString(), url);
        QCOMPARE(launcher.opened.first().second,
                 external ? UrlLauncher::Mode::ExternalApplication : UrlLauncher::Mode::PlatformDefault);
    }

    // Every row is reached with Tab, in order, and "Sign Out" opens the sign-out page.
    void aboutIsKeyboardReachable() {
        auto* screen = new AboutScreen(QString());
        Shown shown(screen);
        shown.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&shown.window));
        screen->setFocus();
        QStringList reached;
        // Stops at seven different names or after 16 presses. The limit ends the loop when Tab
        // goes round without finding the rest.
        for (int i = 0; i < 16 && reached.size() < 7; ++i) {
            QWidget* focused = QApplication::focusWidget();
            if (focused && !reached.contains(focused->objectName()))
                reached.append(focused->objectName());
            // With nothing focused the key goes to the page, so the walk can still begin.
            QTest::keyClick(focused ? focused : screen, Qt::Key_Tab);
        }
        for (const char* name : {"backButton", "websiteRow", "licensesRow", "deleteAccountRow", "privacyRow",
                                 "termsRow", "signOutRow"})
            QVERIFY2(reached.contains(QLatin1String(name)), qPrintable(reached.join(u',')));
        auto* signOut = screen->findChild<QPushButton*>(QStringLiteral("signOutRow"));
        signOut->setFocus();
        QTest::keyClick(signOut, Qt::Key_Space);
        QVERIFY(qobject_cast<SignOutScreen*>(shown.navigator->top()));
        // Escape does go back from a sign-out page on which nothing has been deleted yet.
        QTest::keyClick(shown.navigator->top(), Qt::Key_Escape);
        QCOMPARE(shown.navigator->top(), screen);
    }

    // With the server unreachable the first load stops at the counts: the error shows, Leave and
    // Copy keep their rings, and Restore stays usable.
    void chatsPageWithoutServerKeepsRestore() {
        // Gives the page a working local database, so the unreachable server is the only thing
        // that fails.
        test::TempStore store;
        AppConfig config;
        // A loopback port where no service is expected, so the requests fail without leaving the
        // machine.
        config.apiHost = QStringLiteral("127.0.0.1:9");
        setAppConfig(config);
        auto* screen = new ChatsBackupScreen(QStringLiteral("token"));
        screen->state()->dataDir = store.path();
        Shown shown(screen);
        QTRY_COMPARE_WITH_TIMEOUT(dialogTexts(shown.window).size(), 1, 15000);
        const ChatsBackupState& s = *screen->state();
        // Leave and Copy depend on the load that failed and stay busy. Restore does not depend on
        // it and must be free.
        QVERIFY(s.leaveBusy && s.backupBusy && !s.restoreBusy);
        QCOMPARE(screen->findChild<QLabel*>(QStringLiteral("chatCounts"))->text(),
                 QStringLiteral("Chats not on this device: 0. Chats left but still on this device: 0."));
        for (const char* ring : {"leaveOtherChatsBusy", "copyBackupBusy"})
            QVERIFY(screen->findChild<QWidget*>(QLatin1String(ring))->isVisible());
        for (const char* hidden : {"leaveOtherChatsButton", "copyBackupButton"})
            QVERIFY(!screen->findChild<QWidget*>(QLatin1String(hidden))->isVisible());
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("restoreButton"))->isVisible());
        QCOMPARE(s.backupText, QString());
        shown.window.findChild<ErrorDialog*>()->dismiss();

        // Restoring an empty backup needs no server: it closes the page with true.
        screen->findChild<QPlainTextEdit*>(QStringLiteral("restoreField"))
            ->setPlainText(QStringLiteral(" [] "));
        QVariant result;
        // Connected before the click so that the signal cannot be missed. The result starts as an
        // invalid QVariant, so a pop without a value does not match true.
        QObject::connect(shown.navigator, &Navigator::popped, shown.navigator,
                         [&result](QWidget*, const QVariant& value) { result = value; });
        screen->findChild<QPushButton*>(QStringLiteral("restoreButton"))->click();
        QTRY_COMPARE(result, QVariant(true));
    }

    // The page's own checks run before anything is asked of the server.
    void addChatRefusesWhatIsNoDeviceLine_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("shown");
        const QString uuid = QStringLiteral("0b7f3c9e-41d2-4a8b-9c3e-5f6a7b8c9d0e");
        // Six parts joined by colons, the count the page expects. The refused rows are made from
        // this line or from its UUID.
        const QString line =
            QStringList{uuid, uuid, QStringLiteral("n"), uuid, QStringLiteral("m"), uuid}.join(u':');
        // Text of nothing but white space gets the same answer as an empty field.
        QTest::newRow("empty") << "  \n" << false << "You forgot Chat information";
        QTest::newRow("empty, Chinese") << "" << true << "你忘记了 Chat 信息";
        QTest::newRow("chat and key") << uuid + u':' + uuid << false << "Chat information invalid";
        QTest::newRow("seven parts") << line + QStringLiteral(":x") << false << "Chat information invalid";
        // Index 4 lies in the first UUID, so "0b7f3c9e" becomes "0b7f c9e". Length and number of
        // parts stay the same, which leaves the UUID check as the one to refuse it. The copy is
        // needed because replace() changes the string in place.
        QTest::newRow("space inside a UUID")
            << QString(line).replace(4, 1, u' ') << true << "Chat 信息格式错误";
    }

    void addChatRefusesWhatIsNoDeviceLine() {
        QFETCH(QString, text);
        QFETCH(bool, chinese);
        QFETCH(QString, shown);
        auto* screen = new AddChatScreen(QStringLiteral("token"), text);
        screen->state()->isChinese = chinese;
        // No file can be stored in this folder, so a page that got past its own checks would show
        // a different error from the one expected.
        screen->state()->dataDir = QStringLiteral("/nonexistent");
        Shown page(screen);
        page.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&page.window));
        auto* field = screen->findChild<QLineEdit*>(QStringLiteral("addChatField"));
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(field->text(), text);
        QCOMPARE(field->accessibleName(), QStringLiteral("Chat"));
        // Enter in the field and Space on the button both add.
        auto* button = screen->findChild<QPushButton*>(QStringLiteral("addChatButton"));
        // The casts give both entries one pointer type, which the list needs. Each target runs the
        // whole round of error, dismissal and returned focus.
        for (QWidget* target : {static_cast<QWidget*>(field), static_cast<QWidget*>(button)}) {
            target->setFocus();
            QTest::keyClick(target, target == field ? Qt::Key_Return : Qt::Key_Space);
            // Expects exactly one dialog with this text, so the dialog of the round before must be
            // gone first; the wait after dismiss() sees to that.
            QTRY_COMPARE(dialogTexts(page.window), QStringList{shown});
            QVERIFY(!screen->state()->busy);
            QCOMPARE(page.navigator->top(), screen);
            QCOMPARE(field->text(), text);
            page.window.findChild<ErrorDialog*>()->dismiss();
            QTRY_VERIFY(dialogTexts(page.window).isEmpty());
            // After the dialog closes, the focus must return to the control that was used, so a
            // keyboard user can correct the line and try again.
            QCOMPARE(QApplication::focusWidget(), target);
        }
    }
};

// Widgets need a QApplication, which this macro creates before the test object.
QTEST_MAIN(TestDeviceScreens)
#include "tst_device_screens.moc"
