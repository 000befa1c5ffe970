// The built screens by keyboard and assistive technology, in both themes: every control is on the
// Tab path, shows that it has the focus, and is exposed under its visible text or, for an icon
// button, a short name; Escape closes the top-most drawer, dialog or menu. The windows are saved as
// PNGs beside the build for a look at both themes.
#include "app/app_root.h"
#include "home/chat_list_model.h"
#include "screens/home/fading_text.h"
#include "screens/home/home_app_bar.h"
#include "screens/home/home_drawer.h"
#include "screens/home/home_screen.h"
#include "screens/home/home_screen_state.h"
#include "screens/home/shimmer_text.h"
#include "screens/signin/signin_screen.h"
#include "ui/error_display.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace vesk;

namespace {

// The short names of the controls that show only an icon.
const QHash<QString, QString> kIconNames{
    {QStringLiteral("drawerButton"), QStringLiteral("Open menu")},
    {QStringLiteral("addChatButton"), QStringLiteral("Add chat")},
    {QStringLiteral("searchButton"), QStringLiteral("Search")},
    {QStringLiteral("chatActionsButton"), QStringLiteral("Chat actions")},
    {QStringLiteral("editEmailButton"), QStringLiteral("Edit email")},
    {QStringLiteral("errorDialogClose"), QStringLiteral("Close")},
};

QString accessibleName(QObject* object) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

// The controls a keyboard user must reach inside a part of the window, in no particular order.
QList<QWidget*> controlsIn(QWidget* part) {
    QList<QWidget*> found;
    for (QWidget* w : part->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            found.append(w);
    return found;
}

QImage look(QWidget* w) {
    return w->grab().toImage();
}

enum class Screen { SignInAddress, SignInCode, Home, Drawer, ErrorDialog };

struct Shown {
    std::unique_ptr<AppRoot> root;
    HomeScreen* home = nullptr;
    QWidget* part = nullptr; // what the keyboard stays in, or the whole window
    bool trapsFocus = false;
};

Shown show(Screen screen) {
    Shown shown;
    const bool signIn = screen == Screen::SignInAddress || screen == Screen::SignInCode;
    shown.root = std::make_unique<AppRoot>(nullptr, [&]() -> QWidget* {
        if (signIn)
            return new SignInScreen();
        return shown.home = new HomeScreen(nullptr, false);
    });
    shown.root->resize(1000, 640);
    shown.root->show();
    shown.root->activateWindow();
    if (!QTest::qWaitForWindowActive(shown.root.get()))
        qWarning("the window did not become active");
    shown.part = shown.root.get();
    if (screen == Screen::SignInCode) {
        auto* page = shown.root->findChild<SignInScreen*>();
        page->state()->signInStep = 2;
        emit page->state()->changed();
    }
    if (shown.home) {
        // The conversation has its own suite; a bare pane stands in for it.
        shown.home->screenState()->pages.chatPane = [](ChatPaneArgs) { return new QWidget; };
        // Avatars are not looked at here.
        shown.home->screenState()->services.chatAvatar =
            [](ChatRow) -> QCoro::Task<std::optional<LocalCopy>> { co_return std::nullopt; };
        shown.home->state()->setAccount(
            AccountRow{QStringLiteral("00ff"), QStringLiteral("reader@example.com"), QStringLiteral("d")});
        ChatRow chat;
        chat.chatUuid = QStringLiteral("c1");
        chat.chatName = QStringLiteral("Team");
        chat.name = QStringLiteral("reader");
        shown.home->state()->chats()->assign({chat});
        shown.home->state()->setSelectedChatUuid(QStringLiteral("c1"));
        // The splash is looked at on its own; the screen under it is what is walked here.
        shown.home->splash()->hide();
        shown.part = shown.home->appBar();
    }
    if (screen == Screen::Drawer) {
        shown.home->drawer()->open();
        shown.part = shown.home->drawer();
        shown.trapsFocus = true;
    }
    if (screen == Screen::ErrorDialog) {
        shown.part = buildErrorDialog(shown.root.get(), QStringLiteral("The chat could not be loaded"));
        shown.trapsFocus = true;
    }
    QTest::qWait(20);
    if (!shown.root->findChildren<ErrorDialog*>().isEmpty() && screen != Screen::ErrorDialog)
        qWarning() << "unexpected error dialog:" << shown.root->findChild<ErrorDialog*>()->text();
    return shown;
}

void saveLook(QWidget* window, const QString& name) {
    const QString dir = QStringLiteral(VESK_UI_ARTIFACTS_DIR);
    QDir().mkpath(dir);
    window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace

Q_DECLARE_METATYPE(Screen)

class TestScreenAccess : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { qunsetenv("VESK_THEME"); }

    void everyControlIsReachableNamedAndShowsFocus_data() {
        QTest::addColumn<Screen>("screen");
        QTest::addColumn<QByteArray>("theme");
        const std::pair<const char*, Screen> screens[] = {
            {"sign-in, address", Screen::SignInAddress},
            {"sign-in, code", Screen::SignInCode},
            {"home app bar", Screen::Home},
            {"drawer", Screen::Drawer},
            {"error dialog", Screen::ErrorDialog},
        };
        for (const auto& [name, screen] : screens)
            for (const char* theme : {"light", "dark"})
                QTest::addRow("%s, %s", name, theme) << screen << QByteArray(theme);
    }
    void everyControlIsReachableNamedAndShowsFocus() {
        QFETCH(Screen, screen);
        QFETCH(QByteArray, theme);
        qputenv("VESK_THEME", theme);
        Shown shown = show(screen);
        saveLook(shown.root.get(), QString::fromLatin1(QTest::currentDataTag())
                                       .replace(QStringLiteral(", "), QStringLiteral("-"))
                                       .replace(QLatin1Char(' '), QLatin1Char('-')));
        const QList<QWidget*> controls = controlsIn(shown.part);
        QVERIFY(!controls.isEmpty());

        // Names: the visible text, or the icon's short name.
        for (QWidget* control : controls) {
            const QString name = accessibleName(control);
            const QString id = control->objectName();
            if (kIconNames.contains(id))
                QCOMPARE(name, kIconNames.value(id));
            else if (auto* button = qobject_cast<QAbstractButton*>(control))
                QCOMPARE(name, button->text());
            QVERIFY2(!name.trimmed().isEmpty(), qPrintable(id + QStringLiteral(" has no accessible name")));
        }

        // Tab walks through every control; a drawer or dialog keeps the keyboard inside.
        controls.first()->setFocus(Qt::TabFocusReason);
        QSet<QWidget*> reached;
        for (int i = 0; i < 2 * controls.size() + 2; ++i) {
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (shown.trapsFocus)
                QVERIFY2(shown.part->isAncestorOf(focused),
                         qPrintable(focused->objectName() + QStringLiteral(" is outside")));
            reached.insert(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        for (QWidget* control : controls)
            QVERIFY2(reached.contains(control),
                     qPrintable(control->objectName() + QStringLiteral(" not on Tab")));

        // A focused control looks different from the same control without the focus.
        for (QWidget* control : controls) {
            control->setFocus(Qt::TabFocusReason);
            QTest::qWait(0);
            const QImage focused = look(control);
            control->clearFocus();
            QTest::qWait(0);
            QVERIFY2(focused != look(control),
                     qPrintable(control->objectName() + QStringLiteral(" hides focus")));
        }
    }

    void theSplashIsNamedAndSavedInBothThemes() {
        for (const char* theme : {"light", "dark"}) {
            qputenv("VESK_THEME", theme);
            Shown shown = show(Screen::Home);
            SplashOverlay* splash = shown.home->splash();
            splash->show();
            splash->raise();
            QTest::qWait(20);
            saveLook(shown.root.get(), QStringLiteral("splash-") + QLatin1String(theme));
            QCOMPARE(accessibleName(splash->shimmer()), QStringLiteral("Zero-Trust"));
            QCOMPARE(accessibleName(splash->findChild<QWidget*>(QStringLiteral("splashLogo"))),
                     QStringLiteral("Vesk"));
        }
    }

    void appBarAndDrawerTextsAreExposed() {
        Shown shown = show(Screen::Drawer);
        QCOMPARE(accessibleName(shown.home->appBar()->chatName()), QStringLiteral("Team"));
        QCOMPARE(accessibleName(shown.home->drawer()->emailText()), QStringLiteral("reader@example.com"));
    }

    void escapeClosesTheTopMostLayerOnly() {
        Shown shown = show(Screen::Drawer);
        HomeDrawer* drawer = shown.home->drawer();
        QPointer<ErrorDialog> dialog = buildErrorDialog(shown.root.get(), QStringLiteral("over the drawer"));
        QTest::qWait(0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
        QVERIFY(drawer->isOpen());
        // The keyboard is back in the drawer, where it was before the dialog.
        QVERIFY(drawer->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!drawer->isOpen());
        // ... and then back on the bar's button that had it before the drawer opened, or at least out
        // of the closed drawer.
        QVERIFY(!drawer->isAncestorOf(QApplication::focusWidget()));
    }

    void menusNameTheirItemsAndCloseOnEscape() {
        Shown shown = show(Screen::Home);
        for (const char* name : {"addChatMenu", "chatActionsMenu"}) {
            auto* menu = shown.home->findChild<QMenu*>(QString::fromLatin1(name));
            QVERIFY(menu);
            menu->popup(shown.root->mapToGlobal(QPoint(100, 60)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(menu);
            QVERIFY(face);
            int named = 0;
            for (int i = 0; i < face->childCount(); ++i) {
                QAccessibleInterface* item = face->child(i);
                if (item->role() == QAccessible::Separator)
                    continue;
                QVERIFY2(!item->text(QAccessible::Name).isEmpty(), name);
                ++named;
            }
            QVERIFY(named > 0);
            QTest::keyClick(menu, Qt::Key_Escape);
            QTRY_VERIFY(!menu->isVisible());
        }
    }
};

QTEST_MAIN(TestScreenAccess)
#include "tst_screen_access.moc"
