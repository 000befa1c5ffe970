/*
 * Draws a three-quarter arc and turns it with a timer that runs from showEvent to hideEvent.
 */
#include "busy_ring.h"

#include <QPainter>
#include <QTimerEvent>

namespace vesk {

BusyRing::BusyRing(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void BusyRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 36 by 36 the ring is 28 across, leaving 4 pixels a side for the half of the 3.5-pixel pen
    // that falls outside it.
    const int side = qMin(width(), height()) - 8;
    const QRectF ring((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    QPen pen(palette().color(QPalette::WindowText), 3.5);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt angles are in 1/16 degree, counter-clockwise.
    painter.drawArc(ring, -angle_ * 16, 270 * 16);
}

void BusyRing::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId())
        return QWidget::timerEvent(event);
    // At 12 degrees every 33 ms a full turn takes 30 steps, about a second.
    angle_ = (angle_ + 12) % 360;
    update();
}

// Spins only while shown.
void BusyRing::showEvent(QShowEvent* event) {
    timer_.start(33, this);
    QWidget::showEvent(event);
}

void BusyRing::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace vesk
