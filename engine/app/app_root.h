// The root of the interface: themes following the system, the CJK text fonts, and the route "/".
#pragma once

#include <functional>
#include <QPalette>
#include <QWidget>

namespace vesk {

class Navigator;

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

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();

    Navigator* navigator_;
    bool dark_ = false;
    bool applying_ = false;
};

// Whether the system asks for a dark theme (VESK_THEME=dark|light overrides).
bool systemPrefersDark();

} // namespace vesk
