#include "app_root.h"

#include "core/quit_barrier.h"

#include "toolkit/binding.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStyleFactory>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Material grey shades.
const QColor kGrey50(0xFA, 0xFA, 0xFA);
const QColor kGrey300(0xE0, 0xE0, 0xE0);
const QColor kGrey500(0x9E, 0x9E, 0x9E);
const QColor kGrey600(0x75, 0x75, 0x75);
const QColor kGrey700(0x61, 0x61, 0x61);
const QColor kGrey800(0x42, 0x42, 0x42);
const QColor kGrey850(0x30, 0x30, 0x30);
const QColor kGrey900(0x21, 0x21, 0x21);

QPalette systemPaletteAtStart() {
    static const QPalette palette = QApplication::palette();
    return palette;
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
    p.setColor(QPalette::Highlight, Qt::black);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, Qt::black);
    p.setColor(QPalette::PlaceholderText, kGrey600);
    p.setColor(QPalette::Mid, kGrey300);
    p.setColor(QPalette::Dark, kGrey500);
    p.setColor(QPalette::ToolTipBase, kGrey800);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, kGrey500);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, kGrey500);
    p.setColor(QPalette::Disabled, QPalette::WindowText, kGrey500);
    return p;
}

QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, kGrey850);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, kGrey900);
    p.setColor(QPalette::AlternateBase, kGrey800);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, kGrey300);
    p.setColor(QPalette::ButtonText, kGrey900);
    p.setColor(QPalette::Highlight, kGrey300);
    p.setColor(QPalette::HighlightedText, kGrey900);
    p.setColor(QPalette::Link, kGrey300);
    p.setColor(QPalette::PlaceholderText, kGrey500);
    p.setColor(QPalette::Mid, kGrey700);
    p.setColor(QPalette::Dark, kGrey900);
    p.setColor(QPalette::ToolTipBase, kGrey300);
    p.setColor(QPalette::ToolTipText, kGrey900);
    p.setColor(QPalette::Disabled, QPalette::Text, kGrey600);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, kGrey600);
    p.setColor(QPalette::Disabled, QPalette::WindowText, kGrey600);
    return p;
}

bool systemPrefersDark() {
    const QString forced = qEnvironmentVariable("VESK_THEME");
    if (forced == u"dark")
        return true;
    if (forced == u"light")
        return false;
    const QPalette system = systemPaletteAtStart();
    return system.color(QPalette::Window).lightness() < system.color(QPalette::WindowText).lightness();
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

AppRoot::AppRoot(QWidget* parent, RouteBuilder home) : QWidget(parent) {
    QuitBarrier::install();
    setObjectName(QStringLiteral("appRoot"));
    setWindowTitle(QStringLiteral("Vesk"));
    if (parent) {
        parent->setWindowTitle(QStringLiteral("Vesk"));
        if (parent->layout())
            parent->layout()->addWidget(this);
    }
    systemPaletteAtStart();
    applyAppFonts();
    applyTheme();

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
    dark_ = systemPrefersDark();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(dark_ ? darkPalette() : lightPalette());
    applying_ = false;
}

void AppRoot::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ThemeChange && !applying_)
        applyTheme();
    QWidget::changeEvent(event);
}

} // namespace vesk
