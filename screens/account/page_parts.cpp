/*
 * Paints the rounded card, makes the grey labels and swaps a button with its busy ring.
 */
#include "page_parts.h"

#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

Card::Card(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("card"));
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    p.setBrush(palette().color(QPalette::Base));
    // The half-pixel inset keeps the border's stroke inside the widget, where it is not clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void showBusyInPlace(QWidget* button, QWidget* ring, bool busy) {
    if (busy) {
        const bool focused = button->hasFocus();
        ring->show();
        if (focused)
            ring->setFocus(Qt::OtherFocusReason);
        // Hidden last: hiding a widget that still has the focus makes Qt pass it to another
        // control, so the ring must be shown and focused first. The other branch keeps the same
        // order.
        button->hide();
    } else {
        const bool focused = ring->hasFocus();
        button->show();
        if (focused)
            button->setFocus(Qt::OtherFocusReason);
        ring->hide();
    }
}

QLabel* greyText(QWidget* parent, const char* objectName, bool note) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // A palette role rather than a fixed colour, so the grey follows a theme change.
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    QFont font = label->font();
    if (note) {
        font.setPixelSize(12);
        label->setAlignment(Qt::AlignHCenter);
    } else {
        font.setBold(true);
    }
    label->setFont(font);
    return label;
}

} // namespace vesk
