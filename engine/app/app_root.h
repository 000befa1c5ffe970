// The root of the interface: light and dark themes following the desktop while it runs, the CJK text fonts,
// and the route "/".
#pragma once

#include <functional>
#include <QPalette>
#include <QWidget>

namespace vesk {

class Navigator;
class SystemTheme;

QPalette lightPalette();
QPalette darkPalette();
// Registers the asset fonts and makes CjkText, with CjkTextMono as its only fallback, the font.
void applyAppFonts();

class AppRoot : public QWidget {
    Q_OBJECT
public:
    using RouteBuilder = std::function<QWidget*()>;

    // Builds the application into parent (the engine's view): "/" becomes the navigator's root.
    AppRoot(QWidget* parent, RouteBuilder home);

    Navigator* navigator() const { return navigator_; }
    bool darkTheme() const { return dark_; }

    SystemTheme* systemTheme() const { return theme_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Picks the palette the desktop asks for now and applies it to the whole application.
    void applyTheme();
    void scheduleThemeCheck();

    SystemTheme* theme_;
    Navigator* navigator_ = nullptr;
    bool dark_ = false;
    bool applying_ = false;
    bool checkScheduled_ = false;
};

} // namespace vesk
