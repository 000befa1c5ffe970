/*
 * Draws an arc straight from the value of a looping 0-to-1 animation, so the widget keeps no angle
 * of its own. Each new value only schedules a repaint, and painting reads the animation again.
 * Showing starts the animation and hiding stops it, so a hidden ring asks for no frames.
 */
#include "progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

namespace vesk {

ProgressRing::ProgressRing(int diameter, qreal stroke, QWidget* parent)
    : QWidget(parent), spin_(new QVariantAnimation(this)), stroke_(stroke) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    spin_->setStartValue(0.0);
    spin_->setEndValue(1.0);
    spin_->setDuration(1400);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressRing::setColor(const QColor& color) {
    color_ = color;
    update();
}

void ProgressRing::showEvent(QShowEvent* event) {
    spin_->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    spin_->stop();
    QWidget::hideEvent(event);
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal v = spin_->currentValue().toReal();
    p.setPen(QPen(color_.isValid() ? color_ : palette().color(QPalette::WindowText), stroke_, Qt::SolidLine,
                  Qt::FlatCap));
    const qreal inset = stroke_ / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A quarter-to-three-quarter arc whose length breathes as it turns.
    const qreal span = 90 + 180 * (v < 0.5 ? v * 2 : (1 - v) * 2);
    // Angles are in sixteenths of a degree, negative for clockwise. At v = 0.25 the arc starts at
    // -180 degrees and spans 180; at v = 1 it has turned twice and spans 90 again, as at v = 0, so
    // the loop has no jump.
    p.drawArc(box, int(-v * 360 * 16 * 2), int(span * 16));
}

} // namespace vesk
