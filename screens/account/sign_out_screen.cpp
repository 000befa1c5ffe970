/*
 * Shows the sign-out as a stack of two pages, the warning with its red button and the notice to
 * restart. A click calls signOut on the state, and its changed signal leads back to redraw, which
 * sets the texts, icons, focus and visible page from isChinese, busy and done. The constructor
 * calls redraw once at its end, when the widgets it writes to exist, and a palette change calls it
 * again. It therefore has to give the same picture however often it runs.
 */
#include "sign_out_screen.h"

#include "page_parts.h"
#include "screens/signin/busy_ring.h"
#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Readable on both themes' pages (4.5:1); the button face carries white text.
QColor warningRed(const QPalette& palette) {
    // Lightness runs from 0 to 255, so 128 splits it in half: a window at 40 gets the pale red,
    // one at 240 the deep red.
    return palette.color(QPalette::Window).lightness() < 128 ? QColor(0xFF, 0x8A, 0x80)
                                                             : QColor(0xC6, 0x28, 0x28);
}
const QColor kButtonRed(0xC6, 0x28, 0x28);
const QColor kCheckGreen(0x43, 0xA0, 0x47);

QPixmap warningPixmap(const QColor& color, int size, qreal dpr) {
    // The pixmap is sized in device pixels but painted in logical ones: size 80 at a ratio of 2
    // gives 160 by 160 pixels, while the coordinates below still run from 0 to 80.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's content is undefined until filled, and the transparent fill also gives it the
    // alpha channel that the cut-outs below need.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    triangle.moveTo(size / 2.0, size * 0.1);
    triangle.lineTo(size * 0.95, size * 0.88);
    triangle.lineTo(size * 0.05, size * 0.88);
    triangle.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(triangle);
    // Clear mode erases instead of painting, so the bar and dot of the exclamation mark become
    // holes that show the page behind in either theme.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.drawRoundedRect(QRectF(size * 0.46, size * 0.36, size * 0.08, size * 0.28), 2, 2);
    p.drawEllipse(QPointF(size / 2.0, size * 0.74), size * 0.05, size * 0.05);
    return pixmap;
}

QPixmap checkPixmap(const QColor& color, int size, qreal dpr) {
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(size * 0.08, size * 0.08, size * 0.84, size * 0.84));
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    // In Clear mode only the pen's shape counts, not its black. At size 80 the tick runs from (24,
    // 41.6) down to (35.2, 52.8) and up to (57.6, 30.4).
    p.setPen(QPen(Qt::black, size * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(size * 0.3, size * 0.52);
    tick.lineTo(size * 0.44, size * 0.66);
    tick.lineTo(size * 0.72, size * 0.38);
    // The brush is still set from the disc; left on, it would also clear the area enclosed between
    // the tick's ends.
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    return pixmap;
}

// The scroll area takes ownership of the content. Being resizable, it stretches the content to the
// viewport, which lets the stretches in the page layouts centre it; a small window scrolls
// instead. NoFocus keeps the area itself out of the Tab order.
QWidget* scrolled(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

SignOutScreen::SignOutScreen(QWidget* parent) : QWidget(parent), state_(new SignOutState(this)) {
    setObjectName(QStringLiteral("signOutScreen"));
    state_->context = this;
    header_ = new PageBar(this);

    auto* notDone = new QWidget;
    warningIcon_ = new QLabel(notDone);
    warningIcon_->setObjectName(QStringLiteral("signOutWarningIcon"));
    warningIcon_->setAlignment(Qt::AlignCenter);
    warning_ = new QLabel(notDone);
    warning_->setObjectName(QStringLiteral("signOutWarning"));
    warning_->setAlignment(Qt::AlignCenter);
    warning_->setWordWrap(true);
    signOutButton_ = new FilledButton(notDone);
    signOutButton_->setAutoDefault(true); // Enter presses it, as Space does
    signOutButton_->setObjectName(QStringLiteral("signOutButton"));
    QFont bold = signOutButton_->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    signOutButton_->setFont(bold);
    QPalette red = signOutButton_->palette();
    // The Disabled group matters as well: redraw disables the button while busy, and the white
    // ring on top needs the red behind it.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        red.setColor(group, QPalette::Highlight, kButtonRed);
        red.setColor(group, QPalette::HighlightedText, Qt::white);
        red.setColor(group, QPalette::Button, kButtonRed);
        red.setColor(group, QPalette::ButtonText, Qt::white);
    }
    signOutButton_->setPalette(red);
    // The ring lies over the button rather than inside it: a child of the disabled button could not
    // hold the keyboard focus.
    auto* buttonCell = new QWidget(notDone);
    busy_ = new BusyRing(buttonCell);
    busy_->setObjectName(QStringLiteral("signOutBusy"));
    QPalette white = busy_->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    busy_->setPalette(white);
    busy_->setFixedSize(28, 28);
    busy_->hide();
    auto* cellLayout = new QGridLayout(buttonCell);
    cellLayout->setContentsMargins(0, 0, 0, 0);
    // Both widgets share one grid cell, so they overlap: the button fills it and the ring sits in
    // its centre.
    cellLayout->addWidget(signOutButton_, 0, 0);
    cellLayout->addWidget(busy_, 0, 0, Qt::AlignCenter);
    // The button joins buttonCell only when the layout takes it, after the ring, and would
    // otherwise be stacked above it.
    busy_->raise();
    auto* notDoneLayout = new QVBoxLayout(notDone);
    notDoneLayout->setContentsMargins(32, 32, 32, 32);
    notDoneLayout->setSpacing(20);
    notDoneLayout->addStretch();
    notDoneLayout->addWidget(warningIcon_);
    notDoneLayout->addWidget(warning_);
    notDoneLayout->addWidget(buttonCell);
    notDoneLayout->addStretch();

    auto* donePage = new QWidget;
    doneIcon_ = new QLabel(donePage);
    doneIcon_->setObjectName(QStringLiteral("signOutDoneIcon"));
    doneIcon_->setAlignment(Qt::AlignCenter);
    doneText_ = new QLabel(donePage);
    doneText_->setObjectName(QStringLiteral("signOutDoneText"));
    doneText_->setAlignment(Qt::AlignCenter);
    doneText_->setWordWrap(true);
    // Puts the notice in the Tab order, which a plain label is not; redraw gives it the focus once
    // the database is gone.
    doneText_->setFocusPolicy(Qt::StrongFocus);
    QFont doneFont = doneText_->font();
    doneFont.setBold(true);
    doneFont.setPixelSize(18);
    doneText_->setFont(doneFont);
    auto* doneLayout = new QVBoxLayout(donePage);
    doneLayout->setContentsMargins(32, 32, 32, 32);
    doneLayout->setSpacing(20);
    doneLayout->addStretch();
    doneLayout->addWidget(doneIcon_);
    doneLayout->addWidget(doneText_);
    doneLayout->addStretch();

    pages_ = new QStackedWidget(this);
    // The order of these calls fixes the indexes redraw relies on: 0 for the warning, 1 for the
    // notice.
    pages_->addWidget(scrolled(notDone));
    pages_->addWidget(scrolled(donePage));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header_);
    layout->addWidget(pages_, 1);
    // Not a focus proxy: a proxy would take Tab's wrap-around away from the back arrow.
    firstFocus_ = signOutButton_;

    // The returned task is dropped: a QCoro task starts at once and runs on without its handle.
    connect(signOutButton_, &QPushButton::clicked, state_, [this] { state_->signOut(); });
    connect(state_, &SignOutState::changed, this, &SignOutScreen::redraw);
    redraw();
}

void SignOutScreen::changeEvent(QEvent* event) {
    // The icons are pixmaps with their colour painted in, and the warning text has a palette of
    // its own, so neither would follow a new theme unaided.
    if (event->type() == QEvent::PaletteChange)
        redraw();
    QWidget::changeEvent(event);
}

void SignOutScreen::redraw() {
    const SignOutState& s = *state_;
    const qreal dpr = devicePixelRatioF();
    const QColor red = warningRed(palette());
    header_->setTitle(s.label(QStringLiteral("Sign Out"), QStringLiteral("退出")));
    header_->setBackName(s.label(QStringLiteral("Back"), QStringLiteral("返回")));
    header_->setBackVisible(!s.done);
    // Once the database is gone there is nothing to go back to.
    setProperty(Navigator::kRefusesBack, s.done);

    warningIcon_->setPixmap(warningPixmap(red, 80, dpr));
    warningIcon_->setAccessibleName(s.label(QStringLiteral("Warning"), QStringLiteral("警告")));
    warning_->setText(
        s.label(QStringLiteral("Signing out will delete the entire database. Don't forget to back "
                               "up your Chats info in the Chats page."),
                QStringLiteral("退出会删除整个数据库，不要忘记在Chats页面里备份你的Chats信息。")));
    QPalette warningPalette = warning_->palette();
    warningPalette.setColor(QPalette::WindowText, red);
    warning_->setPalette(warningPalette);

    const QString label = s.label(QStringLiteral("Sign Out"), QStringLiteral("退出"));
    // The visible text makes way for the ring, while the accessible name stays so that a screen
    // reader can still tell what the button is.
    signOutButton_->setText(s.busy ? QString() : label);
    signOutButton_->setAccessibleName(label);
    // The ring holds the keyboard while the button is disabled, so that a failure gives the button
    // back with the focus on it.
    if (s.busy) {
        // Read before the button is disabled, since disabling takes the focus away from it.
        const bool focused = signOutButton_->hasFocus();
        busy_->show();
        if (focused)
            busy_->setFocus(Qt::OtherFocusReason);
        signOutButton_->setEnabled(false);
    } else {
        const bool focused = busy_->hasFocus();
        // Enabled before it is focused, because a disabled widget does not accept the focus.
        signOutButton_->setEnabled(true);
        if (focused)
            signOutButton_->setFocus(Qt::OtherFocusReason);
        busy_->hide();
    }

    doneIcon_->setPixmap(checkPixmap(kCheckGreen, 80, dpr));
    doneIcon_->setAccessibleName(s.label(QStringLiteral("Signed out"), QStringLiteral("已退出")));
    doneText_->setText(s.label(QStringLiteral("Please restart the app"), QStringLiteral("请重启应用")));
    doneText_->setAccessibleName(doneText_->text());
    // The page shown so far tells whether this is the first redraw after success. Only then does
    // the focus move to the notice; a later redraw, for a theme change say, leaves it where it is.
    const bool wasDone = pages_->currentIndex() == 1;
    pages_->setCurrentIndex(s.done ? 1 : 0);
    if (s.done && !wasDone)
        doneText_->setFocus();
}

void SignOutScreen::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (firstFocus_)
        firstFocus_->setFocus(event->reason());
}

} // namespace vesk
