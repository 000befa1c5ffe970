#include "result_bubble.h"

#include "codec/message_codec.h"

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

std::unique_ptr<QTextDocument> resultBubbleDocument(const MessageRecord& record, const QFont& font) {
    auto document = std::make_unique<QTextDocument>();
    document->setDefaultFont(font);
    document->setDocumentMargin(0);
    QTextOption option = document->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document->setDefaultTextOption(option);
    // Members' text is never markup.
    document->setPlainText(resultBodyText(record));
    return document;
}

} // namespace vesk
