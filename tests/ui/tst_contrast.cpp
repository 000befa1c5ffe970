// Every foreground and background pair the built screens draw, in both palettes, against the
// accessibility guidelines' contrast minimums: 4.5:1 for text, 3:1 for icons, control faces,
// focus rings and disabled labels.
#include "app/app_root.h"
#include "screens/home/home_app_bar.h"
#include "screens/home/shimmer_text.h"
#include "toolkit/binding.h"
#include "ui/contrast.h"
#include "ui/error_display.h"
#include "ui/logo.h"

#include <QImage>
#include <QTest>

using namespace vesk;

namespace {

// The colour that outlines the logo on a background: its ring where it gets one, else the disc.
QColor logoEdge(const QColor& background) {
    return logoNeedsRing(background) ? kLogoRing : kLogoNavy;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT
private slots:
    void ratioFollowsTheGuidelinesFormula_data() {
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("same colour") << QColor(0x30, 0x30, 0x30) << QColor(0x30, 0x30, 0x30) << 1.0;
        // The darkest grey that still passes 4.5:1 on white.
        QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("order does not matter") << QColor(Qt::white) << QColor(0x21, 0x21, 0x21) << 16.1;
    }
    void ratioFollowsTheGuidelinesFormula() {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        QVERIFY2(qAbs(contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrastRatio(a, b))));
    }

    void translucentColoursAreMixedWithTheirBackground() {
        QColor halfBlack(Qt::black);
        halfBlack.setAlphaF(0.5f);
        const QColor mixed = composite(halfBlack, Qt::white);
        QVERIFY(qAbs(mixed.red() - 128) <= 1 && mixed.red() == mixed.green() &&
                mixed.green() == mixed.blue());
    }

    void logoColourIsTheAssetsDisc() {
        const QImage logo(QStringLiteral(VESK_SOURCE_LOGO));
        QVERIFY(!logo.isNull());
        // Just inside the disc's top edge, left of the letter.
        const QColor disc = logo.pixelColor(logo.width() / 4, logo.height() / 4);
        QVERIFY2(contrastRatio(disc, kLogoNavy) < 1.05, qPrintable(disc.name()));
    }

    void everyPairTheScreensDrawIsReadable_data() {
        QTest::addColumn<QColor>("foreground");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("minimum");
        for (const bool dark : {false, true}) {
            const QPalette p = dark ? darkPalette() : lightPalette();
            const char* theme = dark ? "dark" : "light";
            const auto row = [theme](const char* what, const QColor& fg, const QColor& bg, double minimum) {
                QTest::addRow("%s: %s", theme, what) << fg << bg << minimum;
            };
            const auto c = [&p](QPalette::ColorRole role) { return p.color(QPalette::Active, role); };
            const auto off = [&p](QPalette::ColorRole role) { return p.color(QPalette::Disabled, role); };

            // Pages: titles, dialog texts, menus, the anonymous-account link, the pencil icon.
            row("page text", c(QPalette::WindowText), c(QPalette::Window), kTextContrast);
            row("link", c(QPalette::Link), c(QPalette::Window), kTextContrast);
            row("small grey links on the page", c(QPalette::PlaceholderText), c(QPalette::Window),
                kTextContrast);
            row("focus ring on the page", c(QPalette::WindowText), c(QPalette::Window), kLargeContrast);
            // Fields, the drawer and its rows, list items, menu icons on a base background.
            row("field and drawer text", c(QPalette::Text), c(QPalette::Base), kTextContrast);
            row("field hint", c(QPalette::PlaceholderText), c(QPalette::Base), kTextContrast);
            row("menu icons on the page", c(QPalette::Text), c(QPalette::Window), kLargeContrast);
            // Filled buttons (Get code, Signin/Signup) and selections.
            row("filled button label", c(QPalette::HighlightedText), c(QPalette::Highlight), kTextContrast);
            row("filled button on the page", c(QPalette::Highlight), c(QPalette::Window), kLargeContrast);
            // Plain buttons (Send, Website): their label names them, so their face may stay close to
            // the page's colour.
            row("button label", c(QPalette::ButtonText), c(QPalette::Button), kTextContrast);
            row("tooltip", c(QPalette::ToolTipText), c(QPalette::ToolTipBase), kTextContrast);
            // Disabled controls are exempt from the text minimum, but stay legible.
            row("disabled field text", off(QPalette::Text), c(QPalette::Base), kLargeContrast);
            row("disabled page text", off(QPalette::WindowText), c(QPalette::Window), kLargeContrast);
            row("disabled button label", off(QPalette::ButtonText), off(QPalette::Button), kLargeContrast);

            // The home app bar draws its own colours.
            row("app bar title and icons", HomeAppBar::foreground(), HomeAppBar::background(dark),
                kTextContrast);
            // The splash: its line is faint outside the sweeping band.
            const QColor splash = SplashOverlay::background(dark);
            QColor faint = SplashOverlay::foreground(dark);
            faint.setAlphaF(float(kShimmerFaintOpacity));
            row("splash line", SplashOverlay::foreground(dark), splash, kTextContrast);
            row("splash line outside the band", composite(faint, splash), splash, kTextContrast);
            row("snack message", kSnackText, kSnackBackground, kTextContrast);

            // The logo's outline wherever it stands: sign-in page, drawer, splash.
            row("logo on the page", logoEdge(c(QPalette::Window)), c(QPalette::Window), kLargeContrast);
            row("logo in the drawer", logoEdge(c(QPalette::Base)), c(QPalette::Base), kLargeContrast);
            row("logo on the splash", logoEdge(splash), splash, kLargeContrast);
        }
        // A ring that is drawn must also part from the disc it surrounds.
        QTest::newRow("logo ring against the disc") << kLogoRing << kLogoNavy << kLargeContrast;
    }
    void everyPairTheScreensDrawIsReadable() {
        QFETCH(QColor, foreground);
        QFETCH(QColor, background);
        QFETCH(double, minimum);
        const double ratio = contrastRatio(foreground, background);
        QVERIFY2(ratio >= minimum, qPrintable(QStringLiteral("%1 on %2: %3:1, below %4:1")
                                                  .arg(foreground.name(), background.name())
                                                  .arg(ratio, 0, 'f', 2)
                                                  .arg(minimum)));
    }
};

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
