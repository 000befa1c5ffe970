/*
 * Turns a message record into the text of a search result's bubble: a text message goes through
 * resultBodyText and is set as plain text, while a markdown one is rendered into the same kind of
 * document.
 */
#include "result_bubble.h"

#include "codec/message_codec.h"
#include "markdown/markdown_document.h"

#include <QFont>
#include <QTextDocument>
#include <QTextOption>

namespace vesk {

QString resultBodyText(const MessageRecord& record) {
    if (record.kind == u"text") {
        const QString text = record.text.value_or(QString());
        return text.startsWith(kDeleteActionPrefix) ? QStringLiteral("DELETE A MESSAGE") : text;
    }
    if (record.kind == u"markdown")
        return record.text.value_or(QString());
    return {};
}

std::unique_ptr<QTextDocument> resultBubbleDocument(const MessageRecord& record, const QFont& font,
                                                    const QPalette& palette) {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    QTextOption option = document->defaultTextOption();
    // Breaks inside a word that is wider than the line, such as a long link, instead of letting it
    // run past the bubble's edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    if (record.kind == u"markdown")
        markdown::render(*document, record.text.value_or(QString()), markdown::styleFor(font, palette));
    else
        document->setPlainText(resultBodyText(record)); // members' text is never markup

    return document;
}

} // namespace vesk
