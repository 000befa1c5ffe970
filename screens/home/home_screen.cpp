#include "home_screen.h"

#include "core/failure.h"
#include "screens/signin/signin_screen.h"
#include "ui/navigator.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace vesk {

namespace {

// The sign-in screen as a page over the home screen, until it is popped.
QCoro::Task<void> pushSignInScreenOver(QPointer<QWidget> home) {
    Navigator* navigator = home ? Navigator::of(home) : nullptr;
    if (!navigator)
        throw Failure(QStringLiteral("The sign-in screen has no window to open in"));
    co_await navigator->push(new SignInScreen());
}

} // namespace

HomeScreen::HomeScreen(QWidget* parent) : QWidget(parent), state_(new HomeState(this)) {
    setObjectName(QStringLiteral("homeScreen"));
    state_->context = this;
    state_->pushSignInScreen = [this] { return pushSignInScreenOver(this); };

    layers_ = new QStackedLayout(this);
    splash_ = new QLabel(QStringLiteral("Vesk"), this);
    splash_->setObjectName(QStringLiteral("splash"));
    static_cast<QLabel*>(splash_)->setAlignment(Qt::AlignCenter);
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("homeBody"));
    layers_->addWidget(body_);
    layers_->addWidget(splash_);

    connect(state_, &HomeState::changed, this, &HomeScreen::redraw);
    redraw();
}

HomeScreen::~HomeScreen() {
    state_->disposeHomeScreen();
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) {
        started_ = true;
        state_->initHomeScreen();
    }
}

void HomeScreen::redraw() {
    layers_->setCurrentWidget(state_->loading ? splash_ : body_);
}

} // namespace vesk
