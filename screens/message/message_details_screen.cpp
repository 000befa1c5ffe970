/*
 * Lists one message's fields as label and value strings, then writes them into a single read-only
 * text document. The pair list alone decides which fields appear and in what order, and the
 * constructor only styles what it gets. The message is read once during construction and not kept,
 * so the page is a snapshot that later changes to the record don't reach.
 */
#include "message_details_screen.h"

#include "core/platform.h"
#include "screens/common/page_bar.h"

#include <QTextCursor>
#include <QTextEdit>
#include <QTextFrame>
#include <QVBoxLayout>

namespace vesk {

namespace {

// Keeps a missing number apart from zero: no value gives an empty string, while a stored 0 gives
// "0".
QString numberText(const std::optional<qint64>& value) {
    return value ? QString::number(*value) : QString();
}

} // namespace

// Builds the list as four common pairs, a middle part chosen by Kind, then the three tail pairs.
// An image gets 4 + 5 + 3 = 12 pairs and a text message 4 + 1 + 3 = 8.
QList<QPair<QString, QString>> messageDetailPairs(const QString& chatUuid, const MessageRecord& m) {
    QList<QPair<QString, QString>> pairs{
        {QStringLiteral("MessageUUID"), m.messageUuid},
        {QStringLiteral("ChatUUID"), chatUuid},
        {QStringLiteral("UserUUID"), m.userUuid},
        {QStringLiteral("Kind"), m.kind},
    };
    const QPair<QString, QString> size{QStringLiteral("Size"), numberText(m.size)};
    const QPair<QString, QString> width{QStringLiteral("Width"), numberText(m.width)};
    const QPair<QString, QString> height{QStringLiteral("Height"), numberText(m.height)};
    const QPair<QString, QString> fileName{QStringLiteral("FileName"), m.fileName.value_or(QString())};
    const QPair<QString, QString> fileUuid{QStringLiteral("FileUUID"), m.fileUuid.value_or(QString())};
    const QList<QPair<QString, QString>> tail{{QStringLiteral("CreatedAt"), QString::number(m.createdAt)},
                                              {QStringLiteral("Name"), m.name},
                                              {QStringLiteral("AvatarUUID"), m.avatarUuid}};
    if (m.kind == QLatin1String("text") || m.kind == QLatin1String("markdown")) {
        pairs << QPair<QString, QString>{QStringLiteral("Text"), m.text.value_or(QString())} << tail;
    } else if (m.kind == QLatin1String("image")) {
        pairs << size << width << height << fileName << fileUuid << tail;
    } else if (m.kind == QLatin1String("video")) {
        pairs << size << width << height
              << QPair<QString, QString>{QStringLiteral("Duration"), numberText(m.duration)} << fileName
              << QPair<QString, QString>{QStringLiteral("ThumbnailUUID"), m.thumbnailUuid.value_or(QString())}
              << fileUuid << tail;
    } else if (m.kind == QLatin1String("file")) {
        pairs << size << fileName << fileUuid << tail;
    }
    // A Kind that matches no branch returns just the four leading pairs, because the tail is
    // appended inside the branches.
    return pairs;
}

MessageDetailsScreen::MessageDetailsScreen(QString chatUuid, MessageRecord message, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("messageDetailsScreen"));
    isChinese = isChineseLocale();
    const QString title = isChinese ? QString::fromUtf8("详情") : QStringLiteral("Details");

    text_ = new QTextEdit(this);
    text_->setObjectName(QStringLiteral("detailsText"));
    text_->setReadOnly(true);
    text_->setAcceptRichText(false);
    // Set after setReadOnly, which replaces the interaction flags itself. The keyboard flag lets
    // the text be selected without a mouse.
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setAccessibleName(title);
    text_->setFrameShape(QFrame::NoFrame);

    // The document is built with the cursor alone: every value goes in as plain text.
    QTextDocument* document = text_->document();
    QTextCursor cursor(document);
    const QPalette& p = palette();
    QTextCharFormat labelFormat;
    QFont small = font();
    small.setPixelSize(10);
    labelFormat.setFont(small);
    labelFormat.setForeground(p.color(QPalette::HighlightedText));
    labelFormat.setBackground(p.color(QPalette::Highlight));
    QTextCharFormat valueFormat;
    valueFormat.setFont(font());
    valueFormat.setForeground(p.color(QPalette::Text));
    QTextFrameFormat card;
    card.setBackground(p.color(QPalette::AlternateBase));
    card.setPadding(8);
    card.setBorder(0);
    card.setTopMargin(2);
    card.setBottomMargin(10);
    bool first = true;
    for (const auto& [label, value] : messageDetailPairs(chatUuid, message)) {
        // The first label uses the empty block that a new document already has; later labels need
        // a block of their own below the previous card.
        if (!first)
            cursor.insertBlock();
        first = false;
        cursor.insertText(QStringLiteral(" %1 ").arg(label), labelFormat);
        // Inserting the frame moves the cursor inside it, so the value that follows lands in the
        // card.
        cursor.insertFrame(card);
        // A missing value leaves its card empty.
        cursor.insertText(value, valueFormat);
        // Leaves the card again. Without this the next label and its card would be nested inside
        // the current one.
        cursor.movePosition(QTextCursor::End);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    {
        auto* bar = new PageBar(this);
        bar->setTitle(title);
        layout->addWidget(bar);
    }
    layout->addWidget(text_, 1);
    setFocusProxy(text_);
}

} // namespace vesk
