/*
 * Provides the parts the chat forms are built from: a round avatar button, a card with a column of
 * labelled fields, and grey notes. The avatar button keeps the decoded image and crops it to a
 * disc when painting, or draws a plus sign when it has none. closePage ends a page by popping it
 * with a result.
 */
#include "chat_form_widgets.h"

#include "ui/buttons.h"
#include "ui/navigator.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>

namespace vesk {

AvatarCircle::AvatarCircle(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void AvatarCircle::setAvatar(const AvatarPick& avatar) {
    // An unchanged avatar is not decoded again, unless it was picked and yielded no image; then
    // the load is tried anew.
    if (avatar == avatar_ && (!image_.isNull() || !avatar.isPicked()))
        return;
    avatar_ = avatar;
    image_ = QImage();
    // Bytes win over a path. If loading fails, the image stays null and the plus sign is painted.
    if (avatar.bytes)
        image_.loadFromData(*avatar.bytes);
    else if (avatar.path)
        image_.load(*avatar.path);
    update();
}

void AvatarCircle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF circle(QPointF(width() / 2.0 - 30, height() / 2.0 - 30), QSizeF(60, 60));
    QPainterPath clip;
    clip.addEllipse(circle);
    p.fillPath(clip, palette().color(QPalette::Button));
    if (!image_.isNull()) {
        p.save();
        p.setClipPath(clip);
        // Scaled to cover the circle in device pixels, then cropped to the middle: at a ratio of 2
        // the target is 120 by 120, so a 400 by 200 image becomes 240 by 120 and the source starts
        // at (60, 0).
        const QImage scaled = image_.scaled(circle.size().toSize() * devicePixelRatioF(),
                                            Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        QRectF source(QPointF(0, 0), QSizeF(scaled.size()));
        const QSizeF target = circle.size() * devicePixelRatioF();
        source = QRectF(
            QPointF((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2), target);
        p.drawImage(circle, scaled, source);
        p.restore();
    } else {
        p.setPen(QPen(palette().color(QPalette::ButtonText), 3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        p.drawLine(c - QPointF(10, 0), c + QPointF(10, 0));
        p.drawLine(c - QPointF(0, 10), c + QPointF(0, 10));
    }
    // The ring lies 3 pixels outside the disc, hence the radius of 33 around a disc of 30.
    if (hasFocus())
        paintFocusRing(p, circle.adjusted(-3, -3, 3, 3), palette().color(QPalette::WindowText), 33);
}

FormCard::FormCard(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(16, 16, 16, 16);
    column_->setSpacing(8);
}

void FormCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A step off the fields' own colour, so that a field stands out in the dark theme too.
    p.setBrush(palette().color(QPalette::AlternateBase));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

void LabelledField::setLabel(const QString& text) {
    label->setText(text);
    field->setAccessibleName(text);
}

LabelledField addField(FormCard* card, const char* objectName) {
    LabelledField labelled{new QLabel(card), new QLineEdit(card)};
    labelled.field->setObjectName(QString::fromLatin1(objectName));
    labelled.label->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Label"));
    // Plain text shows any markup in a label as typed.
    labelled.label->setTextFormat(Qt::PlainText);
    labelled.label->setBuddy(labelled.field);
    card->column()->addWidget(labelled.label);
    card->column()->addWidget(labelled.field);
    return labelled;
}

QLabel* addNote(QVBoxLayout* column, const char* objectName, int maxLines, int pixelSize) {
    auto* note = new QLabel();
    note->setObjectName(QString::fromLatin1(objectName));
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    note->setForegroundRole(QPalette::PlaceholderText);
    if (pixelSize > 0) {
        QFont font = note->font();
        font.setPixelSize(pixelSize);
        note->setFont(font);
    }
    // Must follow the font change, as it measures the note's font: 2 lines spaced 15 pixels apart
    // allow 32. A maxLines of 0 sets no limit.
    if (maxLines > 0)
        note->setMaximumHeight(note->fontMetrics().lineSpacing() * maxLines + 2);
    column->addWidget(note);
    return note;
}

void closePage(QWidget* page, const QVariant& result) {
    Navigator* navigator = Navigator::of(page);
    // popWith names no page, so without this test a page covered by another would close the wrong
    // one.
    if (navigator && navigator->top() == page)
        navigator->popWith(result);
}

} // namespace vesk
