// The product logo, a navy disc. On a background where the disc would melt away, it gets a light
// ring so that its outline stays visible.
#pragma once

#include <functional>
#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace vesk {

// The navy of the disc, and the ring drawn round it on backgrounds too close to it.
inline const QColor kLogoNavy{0x1F, 0x2A, 0x44};
inline const QColor kLogoRing{0x9E, 0x9E, 0x9E};

// Whether the disc alone stands out from the background (3:1, as for icons).
bool logoNeedsRing(const QColor& background);
// The logo scaled to size × size for the background it is drawn on; a null pixmap when the asset
// is missing.
QPixmap logoPixmap(int size, const QColor& background, qreal devicePixelRatio = 1.0);

// The logo as a widget, drawn for the background behind it at paint time, so that it follows a
// change of theme without being told.
class LogoView : public QWidget {
    Q_OBJECT
public:
    using Background = std::function<QColor(const QPalette&)>;

    // The background is the palette's colour of the given role unless a function gives it.
    LogoView(int size, QPalette::ColorRole background, QWidget* parent = nullptr);
    void setBackground(Background background);
    QColor background() const;
    QSize sizeHint() const override { return QSize(size_, size_); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
    Background background_;
    QPixmap cached_;
    QColor cachedFor_;
};

} // namespace vesk
