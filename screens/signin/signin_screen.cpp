/*
 * Builds the sign-in page and keeps it in step with SignInState, which does the actual work. The
 * fields write their text into the state, the buttons and Enter call its methods, and each changed
 * signal runs redraw, which decides from signInStep and busy what is visible and read-only. Step 1
 * asks for the email and step 2 for the code. The signedIn signal closes the page.
 */
#include "signin_screen.h"

#include "busy_ring.h"
#include "ui/buttons.h"
#include "ui/logo.h"
#include "ui/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// A pencil, drawn in the text colour so that it suits both themes.
QIcon pencilIcon(const QColor& color) {
    // Drawn at twice the 20-pixel icon size the button uses, so that it stays sharp on a
    // high-density screen.
    QPixmap pixmap(40, 40);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pencil is drawn upright around the middle and turned 45 degrees, so its tip points to
    // the lower left.
    painter.translate(20, 20);
    painter.rotate(45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRect(QRectF(-4, -14, 8, 20));
    QPainterPath tip;
    tip.moveTo(-4, 8);
    tip.lineTo(4, 8);
    tip.lineTo(0, 15);
    tip.closeSubpath();
    painter.drawPath(tip);
    // The painter must be finished before the pixmap is copied into the icon.
    painter.end();
    return QIcon(pixmap);
}

// A text button on the page: in the page's text colour, or, with a pixel size, small and grey.
QPushButton* linkButton(QWidget* parent, const char* name, int pixelSize) {
    // A pixelSize of 0 keeps the default font, as the anonymous account link does; 12 gives the
    // privacy and terms links their small grey look.
    auto* button = new TextButton(pixelSize > 0 ? QPalette::PlaceholderText : QPalette::WindowText, parent);
    button->setObjectName(QString::fromLatin1(name));
    if (pixelSize > 0) {
        QFont font = button->font();
        font.setPixelSize(pixelSize);
        button->setFont(font);
    }
    return button;
}

} // namespace

SignInScreen::SignInScreen(QWidget* parent) : QWidget(parent), state_(new SignInState(this)) {
    setObjectName(QStringLiteral("signInScreen"));
    setProperty(Navigator::kRefusesBack, true);
    state_->context = this;

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("signInTitle"));
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title_->setFont(titleFont);
    title_->setContentsMargins(16, 14, 16, 14);

    auto* column = new QWidget();
    column->setMaximumWidth(420);

    auto* logo = new LogoView(128, QPalette::Window, column);
    logo->setObjectName(QStringLiteral("signInLogo"));

    emailField_ = new QLineEdit(column);
    emailField_->setObjectName(QStringLiteral("emailField"));
    editEmailButton_ = new QToolButton(column);
    editEmailButton_->setObjectName(QStringLiteral("editEmailButton"));
    editEmailButton_->setIconSize(QSize(20, 20));
    editEmailButton_->setAutoRaise(true);
    // The pencil's colour is baked into a pixmap, so eventFilter watches this button for theme
    // changes.
    editEmailButton_->installEventFilter(this);
    auto* emailRow = new QHBoxLayout();
    emailRow->addWidget(emailField_);
    emailRow->addWidget(editEmailButton_);

    getCodeButton_ = new FilledButton(column);
    getCodeButton_->setObjectName(QStringLiteral("getCodeButton"));
    getCodeButton_->setDefault(true);
    getCodeBusy_ = new BusyRing(column);
    getCodeBusy_->setObjectName(QStringLiteral("getCodeBusy"));

    codeField_ = new QLineEdit(column);
    codeField_->setObjectName(QStringLiteral("codeField"));
    signinButton_ = new FilledButton(column);
    signinButton_->setObjectName(QStringLiteral("signinButton"));
    signinBusy_ = new BusyRing(column);
    signinBusy_->setObjectName(QStringLiteral("signinBusy"));

    anonymousButton_ = linkButton(column, "anonymousAccountButton", 0);
    privacyButton_ = linkButton(column, "privacyButton", 12);
    termsButton_ = linkButton(column, "termsButton", 12);
    auto* legalRow = new QHBoxLayout();
    legalRow->addStretch();
    legalRow->addWidget(privacyButton_);
    legalRow->addWidget(termsButton_);
    legalRow->addStretch();

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addLayout(emailRow);
    layout->addWidget(getCodeButton_);
    layout->addWidget(getCodeBusy_, 0, Qt::AlignHCenter);
    layout->addWidget(codeField_);
    layout->addWidget(signinButton_);
    layout->addWidget(signinBusy_, 0, Qt::AlignHCenter);
    layout->addWidget(anonymousButton_, 0, Qt::AlignHCenter);
    layout->addLayout(legalRow);
    layout->addStretch();

    auto* centred = new QWidget();
    auto* centring = new QHBoxLayout(centred);
    centring->addStretch();
    centring->addWidget(column, 1);
    centring->addStretch();
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("signInScroll"));
    // Tab goes straight to the fields and buttons; the area scrolls to whichever has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(centred);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(title_);
    page->addWidget(scroll, 1);

    // The address is typed first.
    setFocusProxy(emailField_);

    // Text goes one way, from field to state. redraw does not write a field's text, so it cannot
    // move the cursor while someone types.
    connect(emailField_, &QLineEdit::textChanged, state_,
            [this](const QString& text) { state_->emailText = text; });
    connect(codeField_, &QLineEdit::textChanged, state_,
            [this](const QString& text) { state_->codeText = text; });
    connect(getCodeButton_, &QPushButton::clicked, state_, [this] { state_->sendSigninCode(); });
    connect(emailField_, &QLineEdit::returnPressed, state_, [this] {
        // The field stays on screen in both steps and while busy, when the Get code button is
        // hidden, so Enter needs the check that hiding gives the button.
        if (state_->signInStep == 1 && !state_->busy)
            state_->sendSigninCode();
    });
    connect(signinButton_, &QPushButton::clicked, state_, [this] { state_->signin(); });
    connect(codeField_, &QLineEdit::returnPressed, state_, [this] {
        // The code field stays visible while a sign-in runs, so this check stops Enter from
        // starting a second one.
        if (state_->signInStep == 2 && !state_->busy)
            state_->signin();
    });
    connect(editEmailButton_, &QToolButton::clicked, state_, &SignInState::editEmail);
    connect(anonymousButton_, &QPushButton::clicked, state_, &SignInState::openAnonymousAccountPage);
    connect(privacyButton_, &QPushButton::clicked, state_, &SignInState::openPrivacyPage);
    connect(termsButton_, &QPushButton::clicked, state_, &SignInState::openTermsPage);
    connect(state_, &SignInState::changed, this, &SignInScreen::redraw);
    connect(state_, &SignInState::signedIn, this, &SignInScreen::closeScreen);
    // The event filter acts only on later palette changes, so the first icon is set here.
    showPencil();
    redraw();
}

void SignInScreen::showPencil() {
    editEmailButton_->setIcon(pencilIcon(editEmailButton_->palette().color(QPalette::WindowText)));
}

bool SignInScreen::eventFilter(QObject* watched, QEvent* event) {
    // The button's own palette has changed by now; the page's change comes before its children's.
    if (watched == editEmailButton_ && event->type() == QEvent::PaletteChange)
        showPencil();
    return QWidget::eventFilter(watched, event);
}

// Sets the texts and visibility anew from the state, so it may run any number of times with the
// same result. Only the focus depends on what was shown before, through shownStep_.
void SignInScreen::redraw() {
    const SignInState& s = *state_;
    const bool codeStep = s.signInStep == 2;
    title_->setText(s.label(QStringLiteral("Signin/Signup"), QStringLiteral("登录/注册")));
    emailField_->setPlaceholderText(s.label(QStringLiteral("you@example.com"), QStringLiteral("请输入邮箱")));
    // In the code step the address is locked and the pencil button appears as the way to change
    // it.
    emailField_->setReadOnly(codeStep);
    editEmailButton_->setVisible(codeStep);
    editEmailButton_->setAccessibleName(s.label(QStringLiteral("Edit email"), QStringLiteral("修改邮箱")));
    emailField_->setAccessibleName(s.label(QStringLiteral("Email"), QStringLiteral("邮箱")));
    codeField_->setAccessibleName(s.label(QStringLiteral("Code"), QStringLiteral("验证码")));
    getCodeBusy_->setAccessibleName(
        s.label(QStringLiteral("Sending code"), QStringLiteral("正在发送验证码")));
    signinBusy_->setAccessibleName(s.label(QStringLiteral("Signing in"), QStringLiteral("正在登录")));
    getCodeButton_->setText(s.label(QStringLiteral("Get code"), QStringLiteral("获取验证码")));
    // Step and busy pick one of four widgets: in step 1 the Get code button or its ring, in step 2
    // the sign-in button or its ring. In step 2 while busy, for example, signinBusy_ alone of the
    // four is visible.
    getCodeButton_->setVisible(!codeStep && !s.busy);
    getCodeBusy_->setVisible(!codeStep && s.busy);
    codeField_->setPlaceholderText(s.label(QStringLiteral("code"), QStringLiteral("输入验证码")));
    codeField_->setVisible(codeStep);
    codeField_->setReadOnly(s.codeFieldReadOnly());
    signinButton_->setText(s.label(QStringLiteral("Signin/Signup"), QStringLiteral("登录/注册")));
    signinButton_->setVisible(codeStep && !s.busy);
    signinBusy_->setVisible(codeStep && s.busy);
    anonymousButton_->setText(
        s.label(QStringLiteral("Need an anonymous account?"), QStringLiteral("需要匿名账户？")));
    anonymousButton_->setVisible(!s.reviewMode);
    privacyButton_->setText(s.label(QStringLiteral("Privacy"), QStringLiteral("隐私")));
    termsButton_->setText(s.label(QStringLiteral("Terms"), QStringLiteral("条款")));
    // The code is typed next once the code step opens.
    if (codeStep && shownStep_ == 1)
        codeField_->setFocus();
    // Updated last, since the focus check above compares against the step shown before. Focus
    // moves only on the change from 1 to 2; later redraws within step 2, such as when busy flips,
    // leave it where the user put it.
    shownStep_ = s.signInStep;
}

// Pops only when this page is on top, so that a page opened above it is not closed in its place.
// Does nothing when there is no navigator.
void SignInScreen::closeScreen() {
    Navigator* navigator = Navigator::of(this);
    if (navigator && navigator->top() == this)
        navigator->popWith();
}

} // namespace vesk
