/*
 * Draws the switch by hand on top of QAbstractButton, which supplies the checked state, the click
 * signal and the Space key.
 */
#include "toggle_switch.h"

#include "ui/buttons.h"

#include <QKeyEvent>
#include <QPainter>

namespace vesk {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    // Goes through click(), so Enter toggles and emits clicked just as the mouse does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(6, 8, -6, -8);
    const QColor text = palette().color(QPalette::WindowText);
    QColor off = text;
    off.setAlphaF(0.3);
    p.setPen(Qt::NoPen);
    // A fixed blue for "on" stays apart from the grey "off" in both themes.
    p.setBrush(isChecked() ? QColor(0x1E, 0x88, 0xE5) : off);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() + 6;
    // At 52 by 32 the track spans x 6 to 46 and is 16 high, so the knob is 22 wide: x is 27 when
    // on and 3 when off, 3 pixels past the track at either end.
    const qreal x = isChecked() ? track.right() - knob + 3 : track.left() - 3;
    p.setBrush(isChecked() ? QColor(Qt::white) : QColor(0xF5, 0xF5, 0xF5));
    p.setPen(QPen(off, 0.5));
    p.drawEllipse(QRectF(x, track.center().y() - knob / 2, knob, knob));
    if (hasFocus())
        paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), text, height() / 2.0 - 1);
}

} // namespace vesk
