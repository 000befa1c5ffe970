/*
 * Shows one chat as a widget assembled from child widgets: setRow() spreads a ChatRow over letter,
 * name, time and preview, and the item itself paints just a wash behind them. The avatar's picture
 * comes separately through avatar()->setImage(); setRow() leaves it as it is, so an item reused
 * for another chat needs its image set too. The mouse handlers keep the pressed and hovered flags
 * that paintEvent() reads, and a left press released inside the item emits tapped().
 */
#include "chat_list_item.h"

#include "core/clock.h"
#include "core/failure.h"
#include "fading_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vesk {

namespace {

constexpr int kAvatarRadius = 25;
const QColor kGrey(0x9E, 0x9E, 0x9E);

// Dark means the background is darker than the text: lightness 30 under 220 is dark, 255 under 0
// is light, and equal values count as light.
bool darkPalette(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

} // namespace

QString avatarLetter(const QString& name) {
    if (name.isEmpty())
        return QString();
    // A character beyond the 16-bit range, such as an emoji, takes two QChars; left(1) would cut
    // it in half.
    if (name.size() > 1 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        return name.left(2).toUpper();
    return name.left(1).toUpper();
}

ChatAvatarCircle::ChatAvatarCircle(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatAvatar"));
    setFixedSize(2 * kAvatarRadius, 2 * kAvatarRadius);
}

void ChatAvatarCircle::setLetter(const QString& letter) {
    letter_ = letter;
    update();
}

void ChatAvatarCircle::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

void ChatAvatarCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(0, 0, width(), height());
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!image_.isNull()) {
        // Cover the circle, cropping the longer side.
        const QSizeF size = QSizeF(image_.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        // A 100x50 image stays 100x50 in the 50x50 circle, its target starting at x = 25 - 50 =
        // -25, so the clip hides 25 pixels on either side.
        const QRectF target(circle.center().x() - size.width() / 2, circle.center().y() - size.height() / 2,
                            size.width(), size.height());
        p.setClipPath(clip);
        p.drawPixmap(target, image_, QRectF(image_.rect()));
        return;
    }
    const bool dark = darkPalette(palette());
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? QColor(0x61, 0x61, 0x61) : QColor(0xBD, 0xBD, 0xBD));
    p.drawPath(clip);
    QFont font = p.font();
    font.setPixelSize(20);
    p.setFont(font);
    p.setPen(dark ? Qt::white : Qt::black);
    p.drawText(circle, Qt::AlignCenter, letter_);
}

ChatListItem::ChatListItem(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chatListItem"));
    setFixedHeight(Height);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    avatar_ = new ChatAvatarCircle(this);
    name_ = new FadingText(this);
    name_->setObjectName(QStringLiteral("chatName"));
    QFont nameFont = name_->font();
    nameFont.setPixelSize(15);
    nameFont.setWeight(QFont::DemiBold);
    name_->setFont(nameFont);

    time_ = new QLabel(this);
    time_->setObjectName(QStringLiteral("chatTime"));
    QFont timeFont = time_->font();
    timeFont.setPixelSize(12);
    time_->setFont(timeFont);
    time_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The time keeps its own width and the name, with stretch 1, gets the rest, so a long name
    // cannot push the time out.
    time_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    preview_ = new FadingText(this);
    preview_->setObjectName(QStringLiteral("chatPreview"));
    preview_->setMaxLines(2);
    QFont previewFont = preview_->font();
    previewFont.setPixelSize(13);
    preview_->setFont(previewFont);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(8);
    top->addWidget(name_, 1);
    top->addWidget(time_);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(top);
    column->addWidget(preview_);
    // Holds the name line at the top when the preview is hidden.
    column->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 8);
    layout->setSpacing(10);
    layout->addWidget(avatar_, 0, Qt::AlignVCenter);
    layout->addLayout(column, 1);
    applyColors();
}

void ChatListItem::setRow(const ChatRow& row, bool isChinese) {
    row_ = row;
    avatar_->setLetter(avatarLetter(row.name));
    name_->setText(row.chatName);
    // A time beyond the calendar's range (a sender's clock can claim anything) shows as nothing.
    QString time;
    try {
        time = formatMessageTime(row.updatedAt, isChinese);
    } catch (const Failure&) {
    }
    time_->setText(time);
    // Without a newest sender the preview is emptied and hidden; with one but no preview text, the
    // name and colon still show, as in "Ann: ".
    if (row.lastName) {
        preview_->setSpans({TextSpan{*row.lastName + QStringLiteral(": "), QColor()},
                            TextSpan{row.preview.value_or(QString()), kGrey}});
        preview_->show();
    } else {
        preview_->setSpans({});
        preview_->hide();
    }
}

// Sets the grey on the label's own palette, so the resulting palette event goes to the label and
// changeEvent() here is not entered again.
void ChatListItem::applyColors() {
    QPalette timePalette = time_->palette();
    timePalette.setColor(QPalette::WindowText, kGrey);
    time_->setPalette(timePalette);
}

void ChatListItem::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        applyColors();
    QWidget::changeEvent(event);
}

void ChatListItem::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void ChatListItem::mouseReleaseEvent(QMouseEvent* event) {
    // Read before the flag is cleared. The release of any button disarms the item, and a left
    // release outside it emits nothing.
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit tapped();
    // Runs after tapped(), so a directly connected slot must leave the item alive.
    QWidget::mouseReleaseEvent(event);
}

void ChatListItem::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void ChatListItem::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void ChatListItem::paintEvent(QPaintEvent*) {
    // The list marks no selection; only the pointer's hover and press show.
    if (!hovered_ && !pressed_)
        return;
    QPainter p(this);
    QColor wash = palette().color(QPalette::WindowText);
    // A press outweighs hover. The wash is the text colour at 12% or 5%, so it darkens a light
    // theme and lightens a dark one.
    wash.setAlphaF(pressed_ ? 0.12 : 0.05);
    p.fillRect(rect(), wash);
}

} // namespace vesk
