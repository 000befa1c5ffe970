// Pieces the account and device pages share: the header with its back arrow, cards, headings.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace vesk {

// The back arrow of a page header, drawn in the text colour with a focus ring.
class BackButton : public QToolButton {
    Q_OBJECT
public:
    explicit BackButton(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A page's title row. The back arrow pops the page unless the page refuses going back.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    // The arrow's short name for assistive technology.
    void setBackName(const QString& name);
    void setBackVisible(bool visible);
    QToolButton* backButton() const { return back_; }
    QLabel* title() const { return title_; }

private:
    BackButton* back_;
    QLabel* title_;
};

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
