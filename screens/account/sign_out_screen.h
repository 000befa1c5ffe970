// The sign-out page: a warning and one red button; once the database is gone, only the notice to
// restart, with no way back.
#pragma once

#include "sign_out_state.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vesk {

class BusyRing;
class PageBar;

class SignOutScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignOutScreen(QWidget* parent = nullptr);
    SignOutState* state() const { return state_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void redraw();

    SignOutState* state_;
    PageBar* header_;
    QStackedWidget* pages_;
    QLabel* warningIcon_;
    QLabel* warning_;
    QPushButton* signOutButton_;
    BusyRing* busy_;
    QLabel* doneIcon_;
    QLabel* doneText_;
    QPointer<QWidget> firstFocus_;
};

} // namespace vesk
