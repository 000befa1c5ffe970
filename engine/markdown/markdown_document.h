// Markdown (GitHub dialect, raw HTML off) laid into a QTextDocument with QTextCursor: no HTML text
// is ever produced or parsed, and images are never loaded (their address shows as text).
#pragma once

#include <optional>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPalette>
#include <QPointF>
#include <QString>
#include <QStringView>
#include <QTextFormat>

class QPainter;
class QTextDocument;

namespace vesk::markdown {

struct Style {
    QFont font;
    QFont monoFont;
    QColor text;
    QColor link;
    QColor codeBackground;
    QColor quoteBar;
};

// Marks the renderer leaves in the document's formats, read back by the painter and link taps.
enum Property {
    QuoteLevel = QTextFormat::UserProperty + 40, // int on a block: nesting depth of block quotes
    LinkTitle,                                   // QString on a link's characters
    CodeBlock,                                   // bool on the blocks of a fenced or indented code block
    TaskChecked,                                 // bool on a task list item: whether its box is checked
};

// The style of a body drawn in `font` on a surface of `palette`'s text and base colours.
Style styleFor(const QFont& font, const QPalette& palette);

inline constexpr int QuoteIndent = 14;

// Replaces the document's content with the rendered source.
void render(QTextDocument& document, const QString& source, const Style& style);

// The emoji of a shortcode name (without the colons), or an empty text when the name is unknown.
QString emojiForShortcode(QStringView name);
// Every ":name:" of a known name replaced by its emoji; unknown names stay as written.
QString replaceShortcodes(QStringView text);

struct Link {
    QString text;
    QString target;
    QString title;

    bool operator==(const Link&) const = default;
};

// The links of the document in reading order, and the link under a point of its layout.
QList<Link> links(const QTextDocument& document);
std::optional<Link> linkAt(const QTextDocument& document, QPointF point);

// Draws the left border of block quotes, in document coordinates.
void paintQuoteBars(QPainter& painter, const QTextDocument& document, const QColor& color);

} // namespace vesk::markdown
