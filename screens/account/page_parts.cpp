#include "page_parts.h"

#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

BackButton::BackButton(QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(40, 40);
    setFocusPolicy(Qt::StrongFocus);
}

void BackButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = palette().color(QPalette::WindowText);
    if (underMouse() || isDown()) {
        QColor wash = color;
        wash.setAlphaF(isDown() ? 0.2f : 0.1f);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawEllipse(QRectF(rect()).adjusted(3, 3, -3, -3));
    }
    p.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = QRectF(rect()).center();
    p.drawLine(c + QPointF(-7, 0), c + QPointF(7, 0));
    p.drawLine(c + QPointF(-7, 0), c + QPointF(-1, -6));
    p.drawLine(c + QPointF(-7, 0), c + QPointF(-1, 6));
    if (hasFocus())
        paintFocusRing(p, rect(), color, height() / 2.0);
}

PageHeader::PageHeader(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pageHeader"));
    back_ = new BackButton(this);
    back_->setObjectName(QStringLiteral("backButton"));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("pageTitle"));
    QFont font = title_->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    title_->setFont(font);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 16, 8);
    // The same height with or without the back arrow.
    setMinimumHeight(56);
    layout->addWidget(back_);
    layout->addWidget(title_, 1);
    setBackName(QStringLiteral("Back"));
    connect(back_, &QToolButton::clicked, this, [this] {
        if (Navigator* navigator = Navigator::of(this))
            navigator->maybePop();
    });
}

void PageHeader::setTitle(const QString& title) {
    title_->setText(title);
}

void PageHeader::setBackName(const QString& name) {
    back_->setAccessibleName(name);
    back_->setToolTip(name);
}

void PageHeader::setBackVisible(bool visible) {
    back_->setVisible(visible);
}

Card::Card(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("card"));
}

void Card::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    p.setBrush(palette().color(QPalette::Base));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void showBusyInPlace(QWidget* button, QWidget* ring, bool busy) {
    if (busy) {
        const bool focused = button->hasFocus();
        ring->show();
        if (focused)
            ring->setFocus(Qt::OtherFocusReason);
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
