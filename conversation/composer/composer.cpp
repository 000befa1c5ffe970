/*
 * Lays out the composer row with its two panels and keeps it in step with ChatScreenState. Typed
 * text goes straight into the state's composerText; changes made elsewhere come back through the
 * changed and composerCleared signals into refresh(), which rewrites the field and shows or hides
 * the panels. Keys, panel toggles, attachments and stickers are handed to ComposerState, which
 * decides what happens. That logic belongs to the state rather than to the widget, so each may
 * outlive the other's use of it and the members are guarded pointers.
 */
#include "composer.h"

#include "emoji_panel.h"
#include "sticker_panel.h"
#include "toolkit/binding.h"
#include "ui/error_display.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Bounds of the field's height in text lines. Past the upper one the field stops growing and
// scrolls instead.
constexpr int MinLines = 2;
constexpr int MaxLines = 5;
constexpr int IconSize = 22;

QString label(bool chinese, const char* english, const char* chineseText) {
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

enum class Glyph { Smile, Sticker, Clip, Plane };

// The four icons are drawn in the palette's text colour, so that both themes show them.
QIcon drawIcon(Glyph glyph, const QColor& color, qreal ratio) {
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 44 x 44 pixels, while the coordinates below still run from 0 to 22.
    QPixmap pixmap(QSize(IconSize, IconSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::Smile:
        p.drawEllipse(QRectF(2, 2, 18, 18));
        p.setBrush(color);
        p.drawEllipse(QPointF(8, 9), 1.1, 1.1);
        p.drawEllipse(QPointF(14, 9), 1.1, 1.1);
        p.setBrush(Qt::NoBrush);
        // drawArc() counts in sixteenths of a degree, anticlockwise from three o'clock. 200 to 340
        // degrees is the lower part of the ellipse, which makes the smile.
        p.drawArc(QRectF(6.5, 8, 9, 8), 200 * 16, 140 * 16);
        break;
    case Glyph::Sticker: {
        // A face outline with a peeled corner.
        QPainterPath outline;
        outline.moveTo(3, 6);
        outline.quadTo(3, 3, 6, 3);
        outline.lineTo(16, 3);
        outline.quadTo(19, 3, 19, 6);
        outline.lineTo(19, 13);
        outline.lineTo(13, 19);
        outline.lineTo(6, 19);
        outline.quadTo(3, 19, 3, 16);
        outline.closeSubpath();
        p.drawPath(outline);
        p.drawLine(QPointF(19, 13), QPointF(13, 13));
        p.drawLine(QPointF(13, 13), QPointF(13, 19));
        p.drawArc(QRectF(6, 6, 7, 6), 200 * 16, 140 * 16);
        break;
    }
    case Glyph::Clip: {
        // An upright clip, turned a quarter of the way round.
        QPainterPath clip;
        clip.moveTo(15, 7);
        clip.lineTo(15, 16);
        // Each arc starts exactly where the line before it ended, here at (15, 16), so arcTo()
        // adds no joining line. A sweep of -180 runs clockwise, here through the bottom to (7,
        // 16).
        clip.arcTo(QRectF(7, 12, 8, 8), 0, -180);
        clip.lineTo(7, 5);
        clip.arcTo(QRectF(7, 2, 6, 6), 180, -180);
        clip.lineTo(13, 15);
        clip.arcTo(QRectF(9, 13, 4, 4), 0, -180);
        clip.lineTo(9, 8);
        // Painter transforms reach the points in reverse order: the path is first moved to the
        // origin, then turned by 45 degrees, then moved to the icon's middle. Swapping these calls
        // would swing the clip out of the pixmap.
        p.translate(11, 11);
        p.rotate(45);
        p.translate(-11, -11.5);
        p.drawPath(clip);
        break;
    }
    case Glyph::Plane: {
        QPainterPath plane;
        plane.moveTo(2, 10);
        plane.lineTo(20, 3);
        plane.lineTo(14, 20);
        plane.lineTo(10.5, 12.5);
        plane.closeSubpath();
        p.drawPath(plane);
        p.drawLine(QPointF(10.5, 12.5), QPointF(20, 3));
        break;
    }
    }
    return QIcon(pixmap);
}

// The buttons carry no text, so the name serves as tooltip and as what a screen reader says.
// StrongFocus lets both Tab and a click focus them.
QToolButton* iconButton(QWidget* parent, const QString& objectName, const QString& name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(IconSize, IconSize));
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("composerField"));
    // Tab moves on to the next control instead of typing a tab character, so keyboard users can
    // leave the field.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(heightForLines(MinLines));
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF& size) {
                // The plain-text layout measures its height in lines.
                const int lines = int(size.height());
                // One line still gives the two-line height, four lines give four, and nine give
                // five.
                setFixedHeight(heightForLines(std::clamp(lines, MinLines, MaxLines)));
                // The bar appears only from the sixth line on. At five the whole text still fits.
                setVerticalScrollBarPolicy(lines > MaxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            });
}

// Sums all that surrounds the text lines. With a line spacing of 17, a document margin of 4 and no
// contents margins, three lines need 51 + 8 + 0 + 2 = 61 pixels.
int ComposerField::heightForLines(int lines) const {
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    // A little slack under the last line, so that it never scrolls by a pixel.
    return lines * fontMetrics().lineSpacing() + int(2 * document()->documentMargin()) + margins + 2;
}

// Reports the height fixed by the document size handler, so that the layout follows the field as
// it grows.
QSize ComposerField::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), height()};
}

QSize ComposerField::minimumSizeHint() const {
    return {80, heightForLines(MinLines)};
}

// The action and the return value are independent. Enter sends and is consumed, while the paste
// key raises an action and is still passed on, so the field does its own text paste as well.
bool ComposerField::answerKey(QKeyEvent* event) {
    const ComposerState::KeyOutcome outcome = ComposerState::composerKey(
        event->type(), event->key(), event->modifiers(), event->isAutoRepeat(), composing_);
    if (outcome.scheduled != ComposerState::KeyAction::None)
        emit keyAction(outcome.scheduled);
    return outcome.handled;
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
    if (answerKey(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// Releases go through the same rule as presses, so that an Enter the input method owns is withheld
// from the field both times.
void ComposerField::keyReleaseEvent(QKeyEvent* event) {
    if (answerKey(event)) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyReleaseEvent(event);
}

// An event with an empty preedit string ends the composition, whether it commits text or drops it.
// From then on Enter sends again.
void ComposerField::inputMethodEvent(QInputMethodEvent* event) {
    composing_ = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

// Entering the field hides the panels through this signal, so whatever focuses the field also
// closes an open panel.
void ComposerField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    emit focusEntered();
}

// The logic is created as a child of the state, so destroying this widget does not stop a running
// upload or sticker task. Connections that use the widget's members have the widget as context and
// end with it.
Composer::Composer(ChatScreenState* state, QWidget* parent)
    : QWidget(parent), state_(state), logic_(new ComposerState(state)) {
    setObjectName(QStringLiteral("composer"));
    const bool zh = state->isChinese;
    // File dialogs and the sticker error dialog open over this widget.
    logic_->dialogParent = this;

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("composerBar"));
    bar->setFrameShape(QFrame::StyledPanel);
    emojiButton_ = iconButton(bar, QStringLiteral("emojiButton"), label(zh, "Emoji", "表情符号"));
    stickerButton_ = iconButton(bar, QStringLiteral("stickerButton"), label(zh, "Stickers", "表情"));
    field_ = new ComposerField(bar);
    field_->setPlaceholderText(label(zh, "Message", "消息"));
    field_->setAccessibleName(label(zh, "Message", "消息"));
    attachButton_ = iconButton(bar, QStringLiteral("attachButton"), label(zh, "Attach", "附件"));
    sendButton_ = iconButton(bar, QStringLiteral("sendButton"), label(zh, "Send", "发送"));

    attachMenu_ = new QMenu(attachButton_);
    attachMenu_->setObjectName(QStringLiteral("attachMenu"));
    // With the phone argument false, Camera and Record are never offered here, in a meeting or
    // not. The menu shows Image, Video and File in that order.
    for (const ComposerState::AttachItem item :
         ComposerState::attachItems(false, state->params().inMeeting)) {
        QString text;
        switch (item) {
        case ComposerState::AttachItem::Camera:
            text = label(zh, "Camera", "相机");
            break;
        case ComposerState::AttachItem::Record:
            text = label(zh, "Record", "录制");
            break;
        case ComposerState::AttachItem::Image:
            text = label(zh, "Image", "图片");
            break;
        case ComposerState::AttachItem::Video:
            text = label(zh, "Video", "视频");
            break;
        case ComposerState::AttachItem::File:
            text = label(zh, "File", "文件");
            break;
        }
        QAction* action = attachMenu_->addAction(text);
        // The menu action goes with the widget and the logic with the state, so the lambda checks
        // that the logic still exists.
        QPointer<ComposerState> logic = logic_;
        connect(action, &QAction::triggered, this, [logic, item] {
            if (logic)
                logic->pickAndSend(item);
        });
    }
    attachButton_->setMenu(attachMenu_);
    attachButton_->setPopupMode(QToolButton::InstantPopup);
    // Hides the menu-arrow of the instant popup: the paper clip says it all.
    attachButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));

    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    // Bottom alignment keeps the buttons beside the last line while the field grows upwards.
    row->addWidget(emojiButton_, 0, Qt::AlignBottom);
    row->addWidget(stickerButton_, 0, Qt::AlignBottom);
    row->addWidget(field_, 1);
    row->addWidget(attachButton_, 0, Qt::AlignBottom);
    row->addWidget(sendButton_, 0, Qt::AlignBottom);

    emojiPanel_ =
        new EmojiPanel(toolkit::service<EmojiData>(EmojiDataService), EmojiRecents::defaultPath(), this);
    stickerPanel_ = new StickerPanel(zh, this);
    emojiPanel_->hide();
    stickerPanel_->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 8);
    layout->setSpacing(4);
    layout->addWidget(bar);
    layout->addWidget(emojiPanel_);
    layout->addWidget(stickerPanel_);
    setTabOrder(emojiButton_, stickerButton_);
    setTabOrder(stickerButton_, field_);
    setTabOrder(field_, attachButton_);
    setTabOrder(attachButton_, sendButton_);
    paintIcons();

    ComposerState* logic = logic_;
    // Typing writes to the state without raising changed, so a keystroke does not run refresh().
    // The syncing_ flag keeps the text refresh() sets from being written back as if it were typed.
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (!syncing_ && state_)
            state_->composerText = field_->toPlainText();
    });
    connect(field_, &ComposerField::keyAction, logic, &ComposerState::runKeyAction);
    connect(field_, &ComposerField::focusEntered, logic, &ComposerState::hidePanels);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs to its end
    // without its handle.
    connect(sendButton_, &QToolButton::clicked, state, [state] { state->sendComposerText(); });
    connect(emojiButton_, &QToolButton::clicked, this, [this] {
        logic_->toggleEmojiPanel();
        // Focus goes into the panel only when the click opened it. refresh() comes first, so that
        // the panel is visible by then.
        if (state_ && state_->emojiPanelShown) {
            refresh();
            emojiPanel_->focusFirst();
        }
    });
    connect(stickerButton_, &QToolButton::clicked, this, [this] {
        logic_->toggleStickerPanel();
        if (state_ && state_->stickerPanelShown) {
            refresh();
            stickerPanel_->focusFirst();
        }
    });
    connect(attachMenu_, &QMenu::aboutToShow, logic, &ComposerState::hidePanels);
    // The glyph goes in at the caret, replacing any selection, and reaches the state through
    // textChanged. The field is not focused here, since that would close the panel after one
    // emoji.
    connect(emojiPanel_, &EmojiPanel::emojiChosen, this, [this](const QString& glyph) {
        field_->textCursor().insertText(glyph);
        field_->ensureCursorVisible();
    });
    // Focusing the field calls hidePanels() a second time, which then finds both panels closed and
    // does nothing.
    auto close = [this] {
        logic_->hidePanels();
        field_->setFocus(Qt::OtherFocusReason);
    };
    connect(emojiPanel_, &EmojiPanel::closeRequested, this, close);
    connect(stickerPanel_, &StickerPanel::closeRequested, this, close);
    // sendSticker() and removeSticker() take the row by value, so their tasks keep a copy when the
    // panel's list is rebuilt meanwhile.
    connect(stickerPanel_, &StickerPanel::stickerChosen, logic,
            [logic](const SqlRow& sticker) { logic->sendSticker(sticker); });
    connect(stickerPanel_, &StickerPanel::removeRequested, logic,
            [logic](const SqlRow& sticker) { logic->removeSticker(sticker); });
    connect(stickerPanel_, &StickerPanel::addRequested, logic, [logic] { logic->addStickers(); });
    connect(logic, &ComposerState::snackRaised, this,
            [this](const QString& text) { showSnackMessage(this, text); });
    // Moves the caret itself, because refresh() does so only when the text differs: quoting the
    // same message twice would otherwise leave the caret where it was.
    connect(logic, &ComposerState::quoted, this, [this] {
        refresh();
        field_->setFocus(Qt::OtherFocusReason);
        field_->moveCursor(QTextCursor::End);
    });
    connect(state, &ChatScreenState::changed, this, &Composer::refresh);
    connect(state, &ChatScreenState::composerCleared, this, &Composer::refresh);
    refresh();
}

QString Composer::text() const {
    return field_->toPlainText();
}

void Composer::refresh() {
    if (!state_)
        return;
    // The changed signal also comes for panels, stickers and the like. Setting equal text again
    // would throw away the caret position and the undo history.
    if (field_->toPlainText() != state_->composerText) {
        syncing_ = true;
        field_->setPlainText(state_->composerText);
        field_->moveCursor(QTextCursor::End);
        syncing_ = false;
    }
    emojiPanel_->setVisible(state_->emojiPanelShown);
    stickerPanel_->setVisible(state_->stickerPanelShown);
    stickerPanel_->setStickers(state_->stickers, state_->dataDir, state_->stickerBusy);
    emojiButton_->setDown(state_->emojiPanelShown);
    stickerButton_->setDown(state_->stickerPanelShown);
}

void Composer::quoteReply(const MessageRecord& message) {
    if (logic_)
        logic_->quoteReply(message);
}

void Composer::addToStickers(const MessageRecord& message) {
    if (logic_)
        logic_->addToStickers(message);
}

void Composer::hidePanelsOnPressIn(QWidget* area) {
    area->installEventFilter(this);
}

// Only observes: the base class returns false, so the press still reaches the watched area.
bool Composer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && logic_ && watched != field_)
        logic_->hidePanels();
    return QWidget::eventFilter(watched, event);
}

// The icons are pixmaps with the text colour painted in, so they must be redrawn when the theme
// changes.
void Composer::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        paintIcons();
}

void Composer::paintIcons() {
    // A change event may arrive before the constructor has made the buttons.
    if (!emojiButton_)
        return;
    const QColor color = palette().color(QPalette::WindowText);
    const qreal ratio = devicePixelRatioF();
    emojiButton_->setIcon(drawIcon(Glyph::Smile, color, ratio));
    stickerButton_->setIcon(drawIcon(Glyph::Sticker, color, ratio));
    attachButton_->setIcon(drawIcon(Glyph::Clip, color, ratio));
    sendButton_->setIcon(drawIcon(Glyph::Plane, color, ratio));
}

} // namespace vesk
