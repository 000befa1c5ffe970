/*
 * Escapes one value for the log in a single pass over its UTF-16 units and returns the result as
 * UTF-8.
 */
#include "log_text.h"

#include <QString>

namespace vesk::devserver {

QByteArray logText(QStringView text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        switch (unit) {
        // Doubling the backslash keeps the output unambiguous: a typed backslash and n come out as
        // two backslashes and n, unlike a real line break.
        case u'\\':
            out += u"\\\\";
            continue;
        case u'\n':
            out += u"\\n";
            continue;
        case u'\r':
            out += u"\\r";
            continue;
        case u'\t':
            out += u"\\t";
            continue;
        default:
            break;
        }
        const auto category = c.category();
        if (unit < 0x20 || unit == 0x7f) {
            out += QStringLiteral("\\x%1").arg(unit, 2, 16, QLatin1Char('0'));
        } else if (category == QChar::Other_Control || category == QChar::Separator_Line ||
                   category == QChar::Separator_Paragraph || category == QChar::Other_Format ||
                   category == QChar::Other_Surrogate) {
            // Format characters include the bidirectional overrides that reorder a line on screen.
            out += QStringLiteral("\\u%1").arg(unit, 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out.toUtf8();
}

} // namespace vesk::devserver
