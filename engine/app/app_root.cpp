#include "app_root.h"

#include "system_theme.h"

#include "core/quit_barrier.h"

#include "toolkit/binding.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QIcon>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Material grey shades.
const QColor kGrey50(0xFA, 0xFA, 0xFA);
const QColor kGrey200(0xEE, 0xEE, 0xEE);
const QColor kGrey300(0xE0, 0xE0, 0xE0);
const QColor kGrey400(0xBD, 0xBD, 0xBD);
const QColor kGrey500(0x9E, 0x9E, 0x9E);
const QColor kGrey700(0x61, 0x61, 0x61);
const QColor kGrey800(0x42, 0x42, 0x42);
const QColor kGrey850(0x30, 0x30, 0x30);
const QColor kGrey900(0x21, 0x21, 0x21);
// Disabled labels stay readable (3:1) on both the page and the fields.
const QColor kLightDisabled(0x85, 0x85, 0x85);
const QColor kDarkDisabled(0x80, 0x80, 0x80);

// The palette the platform would give, without ours: an application palette without any role set
// resolves entirely to the platform's.
QPalette platformPalette() {
    const QPalette ours = QApplication::palette();
    QApplication::setPalette(QPalette());
    const QPalette platform = QApplication::palette();
    QApplication::setPalette(ours);
    return platform;
}

} // namespace

QPalette lightPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(0xF0, 0xF2, 0xF5));
    p.setColor(QPalette::WindowText, Qt::black);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::AlternateBase, kGrey50);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::Button, kGrey300);
    p.setColor(QPalette::ButtonText, Qt::black);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, Qt::black);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, Qt::black);
    p.setColor(QPalette::LinkVisited, Qt::black);
    // Hints and the small grey texts of the pages: 4.5:1 on the page's light grey, not only on white.
    p.setColor(QPalette::PlaceholderText, kGrey700);
    p.setColor(QPalette::Light, Qt::white);
    p.setColor(QPalette::Midlight, kGrey300);
    p.setColor(QPalette::Mid, kGrey400);
    p.setColor(QPalette::Dark, kGrey500);
    p.setColor(QPalette::Shadow, kGrey800);
    p.setColor(QPalette::ToolTipBase, kGrey800);
    p.setColor(QPalette::ToolTipText, Qt::white);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, kLightDisabled);
    p.setColor(QPalette::Disabled, QPalette::Button, kGrey200);
    return p;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, kGrey850);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, kGrey900);
    p.setColor(QPalette::AlternateBase, kGrey800);
    p.setColor(QPalette::Text, Qt::white);
    // Grey buttons with dark grey labels, a step down from shade 300 so that they do not glare on
    // the dark page.
    p.setColor(QPalette::Button, kGrey500);
    p.setColor(QPalette::ButtonText, kGrey900);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, kGrey500);
    p.setColor(QPalette::HighlightedText, kGrey900);
    p.setColor(QPalette::Link, kGrey300);
    p.setColor(QPalette::LinkVisited, kGrey300);
    p.setColor(QPalette::PlaceholderText, kGrey500);
    p.setColor(QPalette::Light, kGrey700);
    p.setColor(QPalette::Midlight, kGrey800);
    p.setColor(QPalette::Mid, kGrey700);
    p.setColor(QPalette::Dark, kGrey900);
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::ToolTipBase, kGrey300);
    p.setColor(QPalette::ToolTipText, kGrey900);
    for (QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
        p.setColor(QPalette::Disabled, role, kDarkDisabled);
    p.setColor(QPalette::Disabled, QPalette::Button, kGrey850);
    return p;
}

void applyAppFonts() {
    static bool applied = false;
    if (applied)
        return;
    applied = true;
    QStringList text;
    QStringList mono;
    for (const char* file : {"fonts/CjkText-Regular.ttc", "fonts/CjkText-Bold.ttc"}) {
        const QString path = toolkit::assetPath(QString::fromLatin1(file));
        if (!QFile::exists(path))
            continue;
        const int id = QFontDatabase::addApplicationFont(path);
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            QStringList& target = family.contains(QLatin1String("Mono")) ? mono : text;
            if (!target.contains(family))
                target.append(family);
        }
    }
    // The themes name the families CjkText and CjkTextMono; map them to what the files hold.
    if (!text.isEmpty())
        QFont::insertSubstitutions(QStringLiteral("CjkText"), text);
    if (!mono.isEmpty())
        QFont::insertSubstitutions(QStringLiteral("CjkTextMono"), mono);
    QFont font = QApplication::font();
    font.setFamilies({QStringLiteral("CjkText"), QStringLiteral("CjkTextMono")});
    QApplication::setFont(font);
}

AppRoot::AppRoot(QWidget* parent, RouteBuilder home) : QWidget(parent), theme_(new SystemTheme(this)) {
    QuitBarrier::install();
    setObjectName(QStringLiteral("appRoot"));
    setWindowTitle(QStringLiteral("Vesk"));
    // The desktop finds the launcher entry and its icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("vesk"));
    const QIcon icon(toolkit::assetPath(QStringLiteral("images/vesk_circle.png")));
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
    if (parent) {
        parent->setWindowTitle(QStringLiteral("Vesk"));
        if (parent->layout())
            parent->layout()->addWidget(this);
    }
    applyAppFonts();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    applyTheme();
    connect(theme_, &SystemTheme::changed, this, &AppRoot::scheduleThemeCheck);
    theme_->start();
    qApp->installEventFilter(this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator_ = new Navigator(this);
    layout->addWidget(navigator_);
    if (home)
        navigator_->addWidget(home());
    setDefaultDialogHost(this);
}

void AppRoot::applyTheme() {
    applying_ = true;
    const bool dark = theme_->prefersDark(platformPalette());
    // The whole application redraws in the new palette; widgets that set their own colours hear
    // of it through their palette-change event.
    dark_ = dark;
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    applying_ = false;
}

void AppRoot::scheduleThemeCheck() {
    if (checkScheduled_)
        return;
    checkScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        checkScheduled_ = false;
        applyTheme();
    });
}

bool AppRoot::eventFilter(QObject* watched, QEvent* event) {
    // The platform's theme changed (its palette, or the desktop's style): look again.
    if (!applying_ && (event->type() == QEvent::ThemeChange ||
                       (event->type() == QEvent::ApplicationPaletteChange && watched == qApp)))
        scheduleThemeCheck();
    return QWidget::eventFilter(watched, event);
}

} // namespace vesk
