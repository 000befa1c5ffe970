// An indeterminate progress ring: an arc turning while the ring is shown.
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace vesk {

class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(int diameter, qreal stroke, QWidget* parent = nullptr);
    void setColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* spin_;
    qreal stroke_;
    QColor color_;
};

} // namespace vesk
