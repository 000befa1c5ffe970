/*
 * Shows one text in a line edit and as a QR code, and copies it to the clipboard on request. The
 * two subclasses only choose the text and the captions and hand them to the SharedTextScreen
 * constructor, which builds the whole page. text_ is set once and feeds the field, the code and
 * copyText(). The language is read at construction, so there is no redraw step.
 */
#include "invite_screen.h"

#include "chat_form_widgets.h"
#include "chats/chat_texts.h"
#include "core/platform.h"
#include "qr_code_view.h"
#include "ui/error_display.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>

namespace vesk {

namespace {

// Two overlapping sheets, in the text colour.
QIcon copyIcon(const QColor& color) {
    // Twice the 24 x 24 icon size that CopyButton sets, which leaves detail for high-density
    // screens.
    QPixmap pixmap(48, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 3.5));
    p.setBrush(Qt::NoBrush);
    // The front sheet, 22 wide and 26 high, spans x 16 to 38 and y 14 to 40.
    p.drawRoundedRect(QRectF(16, 14, 22, 26), 3, 3);
    // Only the left and top edges of the rear sheet: from (10, 32) up to (10, 8), then right to
    // (30, 8). The rest is left out as if the front sheet hid it.
    p.drawPolyline(QPolygonF({QPointF(10, 32), QPointF(10, 8), QPointF(30, 8)}));
    // Painting has to end before the pixmap is copied into the icon.
    p.end();
    return QIcon(pixmap);
}

// The icon is a pixmap with its colour baked in, so it has to be drawn again whenever the palette
// changes.
class CopyButton : public QToolButton {
public:
    explicit CopyButton(QWidget* parent) : QToolButton(parent) {
        setAutoRaise(true);
        setIconSize(QSize(24, 24));
        // A tool button takes focus by Tab only unless told otherwise; this adds focus by click.
        setFocusPolicy(Qt::StrongFocus);
        setIcon(copyIcon(palette().color(QPalette::WindowText)));
    }

protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::PaletteChange)
            setIcon(copyIcon(palette().color(QPalette::WindowText)));
        QToolButton::changeEvent(event);
    }
};

QString pick(bool chinese, const char* english, const char* chineseText) {
    return chinese ? QString::fromUtf8(chineseText) : QString::fromUtf8(english);
}

} // namespace

SharedTextScreen::SharedTextScreen(const QString& text, const Texts& texts, QWidget* parent)
    : QWidget(parent), isChinese_(isChineseLocale()), text_(text) {
    setObjectName(QString::fromLatin1(texts.objectName));
    auto* bar = new PageBar(this);
    bar->setTitle(texts.title);
    bar->setBackName(pick(isChinese_, "Back", "返回"));
    QVBoxLayout* column = buildPage(this, bar);

    auto* card = new FormCard();
    card->setObjectName(QStringLiteral("textCard"));
    auto* label = new QLabel(texts.fieldLabel, card);
    label->setTextFormat(Qt::PlainText);
    field_ = new QLineEdit(card);
    field_->setObjectName(QStringLiteral("sharedTextField"));
    field_->setAccessibleName(texts.fieldLabel);
    field_->setText(text_);
    // setText leaves the cursor at the end, which would scroll a long text to its tail; position 0
    // shows its beginning.
    field_->setCursorPosition(0);
    label->setBuddy(field_);
    copy_ = new CopyButton(card);
    copy_->setObjectName(QStringLiteral("copyButton"));
    const QString copyName = pick(isChinese_, "Copy", "复制");
    copy_->setAccessibleName(copyName);
    copy_->setToolTip(copyName);
    auto* row = new QHBoxLayout();
    row->addWidget(field_, 1);
    row->addWidget(copy_);
    card->column()->addWidget(label);
    card->column()->addLayout(row);
    addNote(card->column(), "explanation", texts.explanationLines)->setText(texts.explanation);
    column->addWidget(card);

    QLabel* note = addNote(column, "shareNote");
    // Lifts the note from the muted colour of addNote() to that of ordinary text.
    note->setForegroundRole(QPalette::WindowText);
    note->setAlignment(Qt::AlignHCenter);
    note->setText(texts.note);

    qr_ = new QrCodeView(text_, isChinese_);
    column->addWidget(qr_, 0, Qt::AlignHCenter);
    column->addStretch();

    // Focus given to the page lands on the copy button, so Space copies at once.
    setFocusProxy(copy_);
    connect(copy_, &QToolButton::clicked, this, &SharedTextScreen::copyText);
}

void SharedTextScreen::copyText() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // setText returns nothing, so success can't be told from the call itself.
    clipboard->setText(text_);
    // Said only once the clipboard holds the text; a refused write says nothing.
    if (clipboard->text() == text_)
        showSnackMessage(this, pick(isChinese_, "Copied", "已复制"));
}

// isChineseLocale() is called here because isChinese_ belongs to the base, which is not yet
// constructed while its arguments are worked out.
InviteScreen::InviteScreen(const ChatRow& chat, QWidget* parent)
    : SharedTextScreen(
          writeChatAndKey(chat),
          Texts{
              "inviteScreen", pick(isChineseLocale(), "Invite Friends", "邀请好友"),
              QStringLiteral("Chat and Key"),
              pick(isChineseLocale(),
                   "This is the unique identifier for the Chat and the Key for encrypting messages.",
                   "这是 Chat 的唯一标识和加密消息的密钥。"),
              6,
              pick(
                  isChineseLocale(),
                  "Share the Chat and Key with your friends in a secure way to allow them to join this Chat.",
                  "把 Chat 和 Key 以安全的方式分享给你的好友，以让你的好友加入此 Chat。")},
          parent) {}

// Passes 0 as explanationLines, so the explanation wraps without a limit, where the invitation
// stops at 6 lines.
AddDevicesScreen::AddDevicesScreen(const ChatRow& chat, QWidget* parent)
    : SharedTextScreen(
          writeChatInfoLine(chat),
          Texts{"addDevicesScreen", pick(isChineseLocale(), "Add Devices", "添加设备"),
                QStringLiteral("Chat"),
                pick(isChineseLocale(), "This is all information of Chat.", "这是 Chat 的所有信息。"), 0,
                pick(isChineseLocale(),
                     "Share above information with other devices under your same account in a secure way.",
                     "把以上信息通过安全的方式分享给你自己同账号的其他设备。")},
          parent) {}

} // namespace vesk
