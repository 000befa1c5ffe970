/*
 * Provides the bar at the top of a page and the scrolling column below it. PageBar sets its
 * foreground colours in its own palette, from which the back button draws its arrow, and paints
 * its background to suit the application's light or dark theme. buildPage() stacks a bar and a
 * scroll area in a page and hands back the layout that the page then fills with its controls.
 */
#include "screens/common/page_bar.h"

#include "core/platform.h"
#include "screens/home/fading_text.h"
#include "screens/home/home_app_bar.h"
#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

BackButton::BackButton(QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("backButton"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(isChineseLocale() ? QStringLiteral("返回") : QStringLiteral("Back"));
    // The navigator is looked up at each click, so the button can be built before its page is
    // placed in one. Without a navigator the click does nothing.
    connect(this, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this))
            navigator->maybePop();
    });
}

void BackButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette().color(QPalette::ButtonText);
    if (underMouse() || isDown()) {
        QColor hover = color;
        hover.setAlphaF(isDown() ? 0.24 : 0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(hover);
        p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    }
    // The radius is half the height of the inset rectangle, which makes the ring round: a 40 px
    // button gives a 38 px rectangle and a radius of 19.
    if (hasFocus())
        paintFocusRing(p, QRectF(rect()).adjusted(1, 1, -1, -1), color, height() / 2.0 - 1);
    const QPointF c = QRectF(rect()).center();
    QPen pen(color, 2);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    // All points are offsets from the centre. The shaft runs 14 px from right to left, and the
    // head is a separate stroke whose corner meets the shaft's end at (-7, 0).
    QPainterPath arrow;
    arrow.moveTo(c + QPointF(7, 0));
    arrow.lineTo(c + QPointF(-7, 0));
    arrow.moveTo(c + QPointF(-1, -6));
    arrow.lineTo(c + QPointF(-7, 0));
    arrow.lineTo(c + QPointF(-1, 6));
    p.drawPath(arrow);
}

PageBar::PageBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageBar"));
    setFixedHeight(Height);
    QPalette white = palette();
    white.setColor(QPalette::WindowText, HomeAppBar::foreground());
    white.setColor(QPalette::ButtonText, HomeAppBar::foreground());
    setPalette(white);

    back_ = new BackButton(this);
    title_ = new FadingText(this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QFont font = title_->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    title_->setFont(font);

    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(8, 0, 12, 0);
    layout_->setSpacing(8);
    layout_->addWidget(back_);
    layout_->addSpacing(8);
    // The stretch gives the title the width left over, so widgets added later with no stretch sit
    // at the right end.
    layout_->addWidget(title_, 1);
}

void PageBar::setTitle(const QString& text) {
    title_->setText(text, HomeAppBar::foreground());
    title_->setAccessibleName(text);
}

void PageBar::setBackName(const QString& name) {
    back_->setAccessibleName(name);
    back_->setToolTip(name);
}

void PageBar::setBackVisible(bool visible) {
    back_->setVisible(visible);
}

void PageBar::addTrailing(QWidget* widget, int stretch) {
    layout_->addWidget(widget, stretch);
}

void PageBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& app = QApplication::palette();
    // The theme is read from the application's palette because this widget's own WindowText was
    // replaced in the constructor and says nothing about the theme. A window darker than its text
    // counts as dark.
    const bool dark = app.color(QPalette::Window).lightness() < app.color(QPalette::WindowText).lightness();
    p.fillRect(rect(), HomeAppBar::background(dark));
}

// The page must not have a layout yet, as this installs one. The returned layout belongs to the
// inner column, so callers reach that column through parentWidget(). They may also replace the
// margins and spacing set here.
QVBoxLayout* buildPage(QWidget* page, PageBar* bar, int maxWidth) {
    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("pageColumn"));
    column->setMaximumWidth(maxWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(16, 8, 16, 24);
    layout->setSpacing(16);

    auto* centred = new QWidget();
    auto* centring = new QHBoxLayout(centred);
    centring->setContentsMargins(0, 0, 0, 0);
    // The side stretches have factor 0 and the column has 1, so the column grows first and the
    // sides share what its maximum width leaves. A 1000 px viewport with a maximum of 560 leaves
    // 220 px on each side.
    centring->addStretch();
    centring->addWidget(column, 1);
    centring->addStretch();
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    // Tab goes straight to the controls; the area scrolls to whichever has the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the viewport's width; otherwise it would keep its own size and the
    // centring would have no effect.
    scroll->setWidgetResizable(true);
    scroll->setWidget(centred);

    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    outer->addWidget(scroll, 1);
    return layout;
}

} // namespace vesk
