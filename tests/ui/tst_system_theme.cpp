// The theme follows the desktop while the app runs: a stand-in desktop portal on a private session
// bus answers the appearance setting and announces its changes; VESK_THEME overrides both.
#include "app/app_root.h"
#include "app/system_theme.h"
#include "engine/private_bus.h"
#include "screens/signin/signin_screen.h"
#include "ui/contrast.h"
#include "ui/logo.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPushButton>
#include <QTest>

using namespace vesk;

namespace {

const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// Answers Settings.Read for the appearance setting, wrapped as deep as a portal version does.
class FakePortal : public QDBusVirtualObject {
public:
    // The rows below expect 1 to give dark, 2 light, and 0 or an unknown value the platform's
    // palette.
    uint scheme = 0;
    // How many variants enclose the number in the reply; 1 is the least that can be sent.
    int wrapping = 1;
    // Grows over the whole run, so startRoot compares it with an earlier count.
    int reads = 0;

    // Returning true tells Qt D-Bus that the call has been dealt with here; false leaves it to Qt
    // to answer as unhandled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(SystemTheme::kSettingsInterface) ||
            message.member() != u"Read")
            return false;
        // Counted before the arguments are looked at, so a read of some other setting counts too.
        ++reads;
        const QVariantList args = message.arguments();
        // value() gives an empty QVariant for a missing argument, so a call with too few ends in
        // the error reply.
        if (args.value(0).toString() != kNamespace || args.value(1).toString() != kKey) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("Requested setting not found")));
            return true;
        }
        QVariant value = QVariant::fromValue(scheme);
        // The reply itself adds the last variant. With wrapping 1 the loop does not run and the
        // number travels in one variant; with 2 it runs once, giving a variant inside a variant.
        for (int i = 1; i < wrapping; ++i)
            value = QVariant::fromValue(QDBusVariant(value));
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
        return true;
    }
    QString introspect(const QString&) const override { return {}; }
};

QColor windowColour() {
    return QApplication::palette().color(QPalette::Window);
}
// The colour at the top of the logo's outline: its ring on a dark page, the disc on a light one.
QColor logoEdge(QWidget* logo) {
    const QImage image = logo->grab().toImage();
    // The grabbed image is measured in device pixels, so the middle is taken from the image and
    // not from the widget.
    return image.pixelColor(image.width() / 2, 1);
}

// Both colours are computed during static initialisation, before QTEST_MAIN creates the
// application, so the palette functions must work without one.
const QColor kDarkWindow = darkPalette().color(QPalette::Window);
const QColor kLightWindow = lightPalette().color(QPalette::Window);

} // namespace

class TestSystemTheme : public QObject {
    Q_OBJECT

    vesk::test::PrivateSessionBus bus_;
    // Created in initTestCase, since the connection needs the address of a running bus.
    std::unique_ptr<QDBusConnection> service_;
    // Registered by pointer and not owned by the connection, which cleanupTestCase closes before
    // this member goes away.
    FakePortal portal_;

    // Sends the change without touching portal_.scheme, so a later Read still answers the old
    // value. A failed check in here ends only this helper, not the calling test.
    void announce(const QString& ns, const QString& key, uint value) {
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromLatin1(SystemTheme::kPortalPath),
                                                         QString::fromLatin1(SystemTheme::kSettingsInterface),
                                                         QStringLiteral("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(value)));
        QVERIFY(service_->send(signal));
    }

    // A root whose first portal answer has arrived.
    std::unique_ptr<AppRoot> startRoot() {
        const int before = portal_.reads;
        auto root = std::make_unique<AppRoot>(nullptr, [] { return new SignInScreen(); });
        root->resize(800, 600);
        root->show();
        // This shows only that the question reached the portal. The wait after it lets the reply
        // travel back and be applied. A timeout warns and the test goes on.
        if (!QTest::qWaitFor([&] { return portal_.reads > before; }, 5000))
            qWarning("the portal was not asked");
        QTest::qWait(50);
        return root;
    }

private slots:
    void initTestCase() {
        const QByteArray address = bus_.start().toUtf8();
        QVERIFY2(!address.isEmpty(), "dbus-daemon did not start");
        // Must be set before the process first opens its session bus, because Qt keeps that
        // connection once made.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        service_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("portal-service")));
        QVERIFY(service_->isConnected());
        // The object comes before the service name, so a client that sees the name also finds the
        // object.
        QVERIFY(service_->registerVirtualObject(QString::fromLatin1(SystemTheme::kPortalPath), &portal_));
        QVERIFY(service_->registerService(QString::fromLatin1(SystemTheme::kPortalService)));
    }

    void cleanupTestCase() {
        // The handle goes first, because Qt keeps a connection open while a QDBusConnection still
        // refers to it.
        service_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal-service"));
        bus_.stop();
    }

    // Runs before each test and each data row, so an override from an earlier one is gone even if
    // that one failed. The scheme is not reset; tests that use startRoot set it themselves.
    void init() {
        qunsetenv("VESK_THEME");
        portal_.wrapping = 1;
    }

    void thePortalsAnswerPicksThePalette_data() {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<int>("wrapping");
        QTest::addColumn<QString>("forced");
        QTest::addColumn<bool>("dark");
        // The u suffix is needed, as the value's type must match the uint column.
        QTest::newRow("dark") << 1u << 1 << QString() << true;
        QTest::newRow("dark, older portal's double variant") << 1u << 2 << QString() << true;
        QTest::newRow("light") << 2u << 1 << QString() << false;
        // The offscreen platform's own palette is light.
        QTest::newRow("no preference: the platform palette") << 0u << 1 << QString() << false;
        QTest::newRow("an unknown value counts as none") << 7u << 1 << QString() << false;
        QTest::newRow("VESK_THEME=light over a dark desktop") << 1u << 1 << QStringLiteral("light") << false;
        QTest::newRow("VESK_THEME=dark over a light desktop") << 2u << 1 << QStringLiteral("dark") << true;
    }
    void thePortalsAnswerPicksThePalette() {
        QFETCH(uint, scheme);
        QFETCH(int, wrapping);
        QFETCH(QString, forced);
        QFETCH(bool, dark);
        portal_.scheme = scheme;
        portal_.wrapping = wrapping;
        if (!forced.isEmpty())
            qputenv("VESK_THEME", forced.toUtf8());
        auto root = startRoot();
        QCOMPARE(root->darkTheme(), dark);
        QCOMPARE(windowColour(), dark ? kDarkWindow : kLightWindow);
    }

    void aChangeOnTheDesktopRepaintsTheOpenScreens() {
        portal_.scheme = 2;
        auto root = startRoot();
        QVERIFY(!root->darkTheme());
        auto* screen = root->findChild<SignInScreen*>();
        QVERIFY(screen);
        auto* link = screen->findChild<QPushButton*>(QStringLiteral("anonymousAccountButton"));
        QVERIFY(link);
        auto* logo = screen->findChild<QWidget*>(QStringLiteral("signInLogo"));
        QVERIFY(logo);
        // Equal colours have a ratio of 1; the margin up to 1.2 leaves room for blended edge
        // pixels.
        QVERIFY(contrastRatio(logoEdge(logo), kLogoNavy) < 1.2);

        // The portal would still answer 2 to a Read, so turning dark means the value carried by
        // the signal was used.
        announce(kNamespace, kKey, 1);
        QTRY_VERIFY(root->darkTheme());
        QCOMPARE(windowColour(), kDarkWindow);
        // The widgets already shown take the new palette, their own colours included.
        QCOMPARE(screen->palette().color(QPalette::Window), kDarkWindow);
        QCOMPARE(link->palette().color(QPalette::WindowText), darkPalette().color(QPalette::WindowText));
        // The logo is ringed on the dark page.
        QVERIFY(contrastRatio(logoEdge(logo), kLogoRing) < 1.2);

        // Other settings of the portal leave the theme alone.
        announce(kNamespace, QStringLiteral("accent-color"), 2);
        // Both signals carry 2, which would mean light under the right name. The first has another
        // key and the second another namespace, so both parts have to be compared.
        announce(QStringLiteral("org.gnome.desktop.interface"), kKey, 2);
        // Nothing is expected to change, so there is no condition to poll for; the signals just
        // get time to arrive.
        QTest::qWait(100);
        QVERIFY(root->darkTheme());

        // No preference: back to the platform's palette.
        announce(kNamespace, kKey, 0);
        QTRY_VERIFY(!root->darkTheme());
        QCOMPARE(screen->palette().color(QPalette::Window), kLightWindow);
        QVERIFY(contrastRatio(logoEdge(logo), kLogoNavy) < 1.2);
    }

    void anOverrideHoldsAgainstLiveChanges() {
        qputenv("VESK_THEME", "light");
        portal_.scheme = 2;
        auto root = startRoot();
        announce(kNamespace, kKey, 1);
        QTest::qWait(100);
        QVERIFY(!root->darkTheme());
        QCOMPARE(windowColour(), kLightWindow);
    }

    void aThemeChangeOfThePlatformIsFollowed() {
        // Without a portal change, the platform's theme-change event makes the root look again.
        portal_.scheme = 0;
        auto root = startRoot();
        QVERIFY(!root->darkTheme());
        // Set after the root has started, so it takes effect only if the event makes the root
        // choose its theme again.
        qputenv("VESK_THEME", "dark");
        QEvent change(QEvent::ThemeChange);
        QApplication::sendEvent(root.get(), &change);
        QTRY_VERIFY(root->darkTheme());
        QCOMPARE(windowColour(), kDarkWindow);
    }

    void aDesktopWithoutThePortalKeepsThePlatformPalette() {
        QVERIFY(service_->unregisterService(QString::fromLatin1(SystemTheme::kPortalService)));
        // Built directly, because startRoot would wait its full five seconds for a read that
        // cannot come.
        auto root = std::make_unique<AppRoot>(nullptr, AppRoot::RouteBuilder());
        QTest::qWait(100);
        QVERIFY(!root->darkTheme());
        QCOMPARE(windowColour(), kLightWindow);
        // The bus is shared by the whole class, so the name is put back for whatever runs next.
        QVERIFY(service_->registerService(QString::fromLatin1(SystemTheme::kPortalService)));
    }
};

QTEST_MAIN(TestSystemTheme)
#include "tst_system_theme.moc"
