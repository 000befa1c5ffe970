// What a search result's bubble holds, as a text document the row lays out and paints: markdown
// bodies rendered as in the conversation, every other text as plain text.
#pragma once

#include "model/message_record.h"

#include <memory>
#include <QString>

class QFont;
class QPalette;
class QTextDocument;

namespace vesk {

// The text a body shows before any rendering: "DELETE A MESSAGE" for a delete action, the Text of
// any other text or markdown message, nothing for other kinds.
QString resultBodyText(const MessageRecord& record);

// The body as a document in the font and colours, not yet laid out to a width.
std::unique_ptr<QTextDocument> resultBubbleDocument(const MessageRecord& record, const QFont& font,
                                                    const QPalette& palette);

} // namespace vesk
