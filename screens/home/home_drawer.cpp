/*
 * Shows a panel over a translucent scrim that fills the parent, and keeps keyboard focus inside it
 * until it closes. open() remembers the focused widget, and close() gives focus back to it. In
 * between, focusStops decides which panel children Tab can reach, so hiding a child also takes it
 * out of the cycle. Clicks on the rows and the button leave as the drawer's own signals, and none
 * of them closes the drawer here.
 */
#include "home_drawer.h"

#include "fading_text.h"
#include "home_icons.h"
#include "ui/buttons.h"
#include "ui/logo.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int kLogoSize = 72;

} // namespace

DrawerRow::DrawerRow(Glyph glyph, QWidget* parent) : QAbstractButton(parent), glyph_(glyph) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab reaches the row, but a mouse click doesn't move focus to it.
    setFocusPolicy(Qt::TabFocus);
    QFont label = font();
    label.setPixelSize(15);
    setFont(label);
}

QSize DrawerRow::sizeHint() const {
    return QSize(HomeDrawer::PanelWidth, 48);
}

void DrawerRow::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DrawerRow::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DrawerRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor color = palette().color(QPalette::Text);
    // Pressed wins over hovered, so the stronger wash shows while the mouse holds the row down.
    if (hovered_ || isDown()) {
        QColor wash = color;
        wash.setAlphaF(isDown() ? 0.12 : 0.05);
        p.fillRect(rect(), wash);
    }
    p.drawPixmap(QPointF(16, (height() - 24) / 2.0), glyphPixmap(glyph_, color, 24, devicePixelRatioF()));
    p.setPen(color);
    p.setFont(font());
    // The label starts at 72 and leaves 16 free on the right: a row 304 wide gives it 216, ending
    // at 288.
    p.drawText(QRect(72, 0, width() - 88, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (hasFocus())
        paintFocusRing(p, QRectF(rect()).adjusted(4, 2, -4, -2), color, 6);
}

HomeDrawer::HomeDrawer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("homeDrawer"));
    // An explicit hide keeps the drawer closed when its parent is shown; otherwise a child appears
    // along with the parent.
    hide();

    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("homeDrawerPanel"));
    // The scrim is painted over the whole drawer, so the panel needs its own opaque fill on top of
    // it.
    panel_->setAutoFillBackground(true);
    panel_->setBackgroundRole(QPalette::Base);

    auto* logo = new LogoView(kLogoSize, QPalette::Base, panel_);
    logo->setObjectName(QStringLiteral("drawerLogo"));

    email_ = new FadingText(panel_);
    email_->setObjectName(QStringLiteral("drawerEmail"));
    email_->setMaxLines(2);

    auto* website = new FilledButton(panel_);
    website->setText(QStringLiteral("Website"));
    website->setRoles(QPalette::Button, QPalette::ButtonText);
    website->setForegroundRole(QPalette::Text);
    website->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The member has the base type QPushButton, so calls that need FilledButton go through the
    // local pointer.
    website_ = website;
    website_->setObjectName(QStringLiteral("websiteButton"));
    QFont bold = website_->font();
    bold.setBold(true);
    website_->setFont(bold);

    // Qt's focus chain follows creation order, so Tab goes from the website button to settings,
    // chats and about. Creating them in another order would change that.
    settings_ = row(Glyph::Settings, QStringLiteral("settingsRow"));
    chats_ = row(Glyph::Forum, QStringLiteral("chatsRow"));
    about_ = row(Glyph::Info, QStringLiteral("aboutRow"));

    auto* header = new QVBoxLayout;
    header->setContentsMargins(16, 24, 16, 16);
    header->setSpacing(10);
    header->addWidget(logo);
    header->addWidget(email_);

    auto* layout = new QVBoxLayout(panel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(website_, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(settings_);
    layout->addWidget(chats_);
    layout->addWidget(about_);
    layout->addStretch(1);

    connect(website_, &QPushButton::clicked, this, &HomeDrawer::websiteClicked);
    connect(settings_, &DrawerRow::clicked, this, &HomeDrawer::settingsClicked);
    connect(chats_, &DrawerRow::clicked, this, &HomeDrawer::chatsClicked);
    connect(about_, &DrawerRow::clicked, this, &HomeDrawer::aboutClicked);

    setLabels(false);
    setAccount(std::nullopt, false);
}

DrawerRow* HomeDrawer::row(Glyph glyph, const QString& objectName) {
    auto* button = new DrawerRow(glyph, panel_);
    button->setObjectName(objectName);
    return button;
}

void HomeDrawer::setLabels(bool isChinese) {
    settings_->setText(isChinese ? QStringLiteral("设置") : QStringLiteral("Settings"));
    // "Chats" is the same word in both languages.
    chats_->setText(QStringLiteral("Chats"));
    about_->setText(isChinese ? QStringLiteral("关于") : QStringLiteral("About"));
}

void HomeDrawer::setAccount(const std::optional<QString>& email, bool websiteShown) {
    email_->setText(email.value_or(QString()));
    email_->setAccessibleName(email.value_or(QString()));
    email_->setVisible(email.has_value());
    // Without an account the button stays hidden, even if websiteShown is true.
    website_->setVisible(email.has_value() && websiteShown);
}

void HomeDrawer::open() {
    if (parentWidget())
        setGeometry(parentWidget()->rect());
    // Recorded only when opening from hidden. A second open() would otherwise store one of the
    // drawer's own rows, and close() would try to focus a widget it has just hidden.
    if (!isVisible())
        previousFocus_ = QApplication::focusWidget();
    show();
    raise();
    // The keyboard moves into the drawer, so that Tab walks its rows and Escape closes it.
    const QList<QWidget*> stops = focusStops();
    if (!stops.isEmpty())
        stops.first()->setFocus(Qt::PopupFocusReason);
}

QList<QWidget*> HomeDrawer::focusStops() const {
    QList<QWidget*> stops;
    // The focus chain is a ring through the whole window, so the walk starts and ends at the panel
    // and skips widgets outside it.
    for (QWidget* w = panel_->nextInFocusChain(); w != panel_; w = w->nextInFocusChain()) {
        if (!panel_->isAncestorOf(w))
            continue;
        // Visibility is asked relative to the panel, so the answer doesn't depend on whether the
        // drawer itself is showing.
        if (w->isVisibleTo(panel_) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops.append(w);
    }
    return stops;
}

bool HomeDrawer::focusNextPrevChild(bool next) {
    // Tab cycles inside the open drawer rather than reaching the screen under the scrim.
    const QList<QWidget*> stops = focusStops();
    // Returning true tells Qt the key was handled, so focus stays put instead of leaving the
    // drawer.
    if (stops.isEmpty())
        return true;
    qsizetype at = stops.indexOf(QApplication::focusWidget());
    // Adding the size before the remainder keeps it from going negative: with 4 stops, back from 0
    // gives (0 - 1 + 4) % 4 = 3, and forward from 3 gives 0. Focus outside the stops goes to the
    // first one.
    at = at < 0 ? 0 : (at + (next ? 1 : -1) + stops.size()) % stops.size();
    stops.at(at)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DrawerRow::keyPressEvent(QKeyEvent* event) {
    // A held key repeats, and only its first press should count. animateClick shows the row
    // pressed for a moment before clicked is emitted, so the action follows slightly after the
    // key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        animateClick();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void HomeDrawer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HomeDrawer::resizeEvent(QResizeEvent* event) {
    // In a window 250 wide the panel fills it and leaves no scrim to tap; at 800 it takes 304.
    panel_->setGeometry(0, 0, qMin(PanelWidth, width()), height());
    QWidget::resizeEvent(event);
}

void HomeDrawer::close() {
    // Must be read before hide(), because hiding moves focus away. Focus returns only if the
    // drawer held it, and previousFocus_ becomes null if that widget was deleted meanwhile.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    if (hadFocus && previousFocus_)
        previousFocus_->setFocus(Qt::PopupFocusReason);
}

void HomeDrawer::mousePressEvent(QMouseEvent* event) {
    if (!panel_->geometry().contains(event->position().toPoint()))
        close();
    // Accepted inside the panel too, so a press never travels on to the parent.
    event->accept();
}

void HomeDrawer::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), QColor(0, 0, 0, 138));
}

} // namespace vesk
