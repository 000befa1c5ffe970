// Text shown faint with a full-strength band that sweeps across it from left to right every
// 2 seconds; the start-up splash shows the product line with it.
#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace vesk {

// The opacity of the text outside the band: high enough that the faint text still reads at 4.5:1
// on the splash in both themes.
constexpr qreal kShimmerFaintOpacity = 0.6;

// The gradient of one tick: with v in [0, 1], the band's centre sits at the alignment 4v - 2 of the
// bounds (-1 the left edge, +1 the right edge) and reaches half a unit each way.
QLinearGradient shimmerGradient(const QRectF& bounds, qreal value, const QColor& color);

class ShimmerText : public QWidget {
    Q_OBJECT
public:
    static constexpr int PeriodMs = 2000;

    ShimmerText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setColor(const QColor& color);
    qreal value() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
    QVariantAnimation* controller_;
};

// The start-up cover over the whole home screen: the logo and the shimmering line; it takes every
// input until it is removed.
class SplashOverlay : public QWidget {
    Q_OBJECT
public:
    SplashOverlay(bool isChinese, QWidget* parent);
    ShimmerText* shimmer() const { return shimmer_; }

    // White with black text in the light theme, black with white text in the dark one.
    static QColor background(bool dark);
    static QColor foreground(bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool dark() const;

    ShimmerText* shimmer_;
};

} // namespace vesk
