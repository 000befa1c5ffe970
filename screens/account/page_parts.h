// Pieces the account and device pages share: cards, busy rings in place of buttons, headings.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

#include "screens/common/page_bar.h"

namespace vesk {

// A rounded panel in the fields' colour.
class Card : public QFrame {
    Q_OBJECT
public:
    explicit Card(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows the progress ring in the button's place while `busy`, or the button. The keyboard focus
// moves with them, so that it neither jumps to another control nor is lost when the button comes back.
void showBusyInPlace(QWidget* button, QWidget* ring, bool busy);

// A bold grey section heading, or a small grey centred note when `note`.
QLabel* greyText(QWidget* parent, const char* objectName, bool note);

} // namespace vesk
