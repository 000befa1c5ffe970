// The sign-in page: an address, then the code mailed to it. It cannot be left by going back; it
// closes itself once the account is stored.
#pragma once

#include "signin_state.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace vesk {

class BusyRing;

class SignInScreen : public QWidget {
    Q_OBJECT
public:
    explicit SignInScreen(QWidget* parent = nullptr);

    SignInState* state() const { return state_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    // The pencil follows the palette of the moment.
    void showPencil();
    void closeScreen();

    SignInState* state_;
    QLabel* title_;
    QLineEdit* emailField_;
    QToolButton* editEmailButton_;
    QPushButton* getCodeButton_;
    BusyRing* getCodeBusy_;
    QLineEdit* codeField_;
    QPushButton* signinButton_;
    BusyRing* signinBusy_;
    QPushButton* anonymousButton_;
    QPushButton* privacyButton_;
    QPushButton* termsButton_;
    int shownStep_ = 0;
};

} // namespace vesk
