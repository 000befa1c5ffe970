/*
 * Parses Markdown with md4c and writes it into a QTextDocument through a single cursor, then reads
 * links and quote levels back from the finished document. The parser drives a Renderer by enter,
 * leave and text callbacks. Plain text gathers in a pending buffer and is written with the
 * character format on top of a stack, so the buffer has to be flushed before that stack or the
 * cursor's place changes. Quote depth and link titles travel as custom format properties, which
 * lets link lookup and quote bar painting work from the document and its layout alone.
 */
#include "markdown_document.h"

#include "markdown/emoji_shortcodes.h"

#include <algorithm>
#include <cstring>
#include <md4c.h>
#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

namespace vesk::markdown {

namespace {

// md4c hands out slices of the source with no terminating null, so the size has to go along with
// the pointer.
QString fromMd(const MD_CHAR* text, MD_SIZE size) {
    return QString::fromUtf8(text, qsizetype(size));
}

// The named entities people type; numeric ones cover everything else. Unknown names stay as written.
QString decodeEntity(const QString& entity) {
    static const QHash<QString, QString> named{
        {QStringLiteral("amp"), QStringLiteral("&")},      {QStringLiteral("lt"), QStringLiteral("<")},
        {QStringLiteral("gt"), QStringLiteral(">")},       {QStringLiteral("quot"), QStringLiteral("\"")},
        {QStringLiteral("apos"), QStringLiteral("'")},     {QStringLiteral("nbsp"), QString(QChar(0xA0))},
        {QStringLiteral("copy"), QString(QChar(0xA9))},    {QStringLiteral("reg"), QString(QChar(0xAE))},
        {QStringLiteral("trade"), QString(QChar(0x2122))}, {QStringLiteral("hellip"), QString(QChar(0x2026))},
        {QStringLiteral("mdash"), QString(QChar(0x2014))}, {QStringLiteral("ndash"), QString(QChar(0x2013))},
        {QStringLiteral("laquo"), QString(QChar(0xAB))},   {QStringLiteral("raquo"), QString(QChar(0xBB))},
        {QStringLiteral("middot"), QString(QChar(0xB7))},  {QStringLiteral("times"), QString(QChar(0xD7))},
        {QStringLiteral("euro"), QString(QChar(0x20AC))},  {QStringLiteral("deg"), QString(QChar(0xB0))},
    };
    if (entity.size() < 3 || !entity.startsWith(u'&') || !entity.endsWith(u';'))
        return entity;
    const QString body = entity.mid(1, entity.size() - 2);
    if (body.startsWith(u'#')) {
        bool ok = false;
        // "&#x41;" leaves the body "#x41" with its digits from index 2, "&#65;" leaves "#65" with
        // digits from index 1; both give "A".
        const bool hex = body.size() > 1 && (body[1] == u'x' || body[1] == u'X');
        const uint code = hex ? body.mid(2).toUInt(&ok, 16) : body.mid(1).toUInt(&ok, 10);
        // toUInt clears ok for missing digits, stray characters and overflow. Those, zero,
        // surrogates and values past the last code point become U+FFFD, so no lone surrogate gets
        // into the text.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return QString(QChar(0xFFFD));
        // Going through UCS-4 yields a surrogate pair for codes above 0xFFFF, which one QChar
        // could not hold.
        const char32_t c = code;
        return QString::fromUcs4(&c, 1);
    }
    return named.value(body, entity);
}

// Joins an attribute that md4c has cut into typed pieces. Piece i runs from substr_offsets[i] to
// substr_offsets[i + 1], and the offset after the last piece equals the size, which ends the loop.
// "a&amp;b" has size 7 and offsets 0, 1, 6, 7, and comes out as "a&b".
QString attributeText(const MD_ATTRIBUTE& attribute) {
    QString out;
    if (!attribute.text || !attribute.substr_offsets)
        return out;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        const QString part = fromMd(attribute.text + begin, end - begin);
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            out += decodeEntity(part);
            break;
        case MD_TEXT_NULLCHAR:
            out += QChar(0xFFFD);
            break;
        default:
            out += part;
        }
    }
    return out;
}

// Holds the state of one parse. Blocks decide where the cursor stands, spans decide the format on
// top of formats_, and fresh_ tells whether the cursor's block may still be taken over by the next
// block.
class Renderer {
public:
    // Expects an emptied document, because fresh_ starts out true and the first block is merged
    // into the one already there. The base format stays at the bottom of formats_.
    Renderer(QTextDocument& document, const Style& style)
        : document_(document), cursor_(&document), style_(style) {
        QTextCharFormat base;
        base.setFont(style.font);
        base.setForeground(style.text);
        formats_.append(base);
        cursor_.setBlockCharFormat(base);
    }

    // md4c takes plain function pointers, so the lambdas capture nothing and get the Renderer back
    // through the user data argument. Each returns 0, since any other value would stop the parse.
    void run(const QString& source) {
        // The callbacks receive pointers into this buffer, so it has to live until md_parse
        // returns.
        const QByteArray utf8 = source.toUtf8();
        MD_PARSER parser{};
        parser.abi_version = 0;
        parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            static_cast<Renderer*>(self)->enterBlock(type, detail);
            return 0;
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            static_cast<Renderer*>(self)->leaveBlock(type, detail);
            return 0;
        };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            static_cast<Renderer*>(self)->enterSpan(type, detail);
            return 0;
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            static_cast<Renderer*>(self)->leaveSpan(type);
            return 0;
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            static_cast<Renderer*>(self)->onText(type, fromMd(text, size));
            return 0;
        };
        md_parse(utf8.constData(), MD_SIZE(utf8.size()), &parser, this);
        // Leaving the document block normally flushes already; if the parse ends before that, the
        // text gathered so far is written here.
        flushText();
    }

private:
    // The list stays null until the first item opens, because Qt creates a QTextList around an
    // existing block.
    struct ListContext {
        QTextListFormat format;
        QTextList* list = nullptr;
    };
    // Row and column start at -1, as each row or cell start counts up before use; the first cell
    // lands at 0, 0.
    struct TableContext {
        QTextTable* table = nullptr;
        int row = -1;
        int column = -1;
    };

    // Base for blocks at the current quote depth. At depth 2 the left margin is 28 and QuoteLevel
    // is 2, which paintQuoteBars later reads to draw two bars in that margin.
    QTextBlockFormat blockFormat() const {
        QTextBlockFormat format;
        if (quoteLevel_ > 0) {
            format.setProperty(QuoteLevel, quoteLevel_);
            format.setLeftMargin(quoteLevel_ * QuoteIndent);
        }
        format.setBottomMargin(4);
        return format;
    }

    // The block that the next content goes into: the fresh one the cursor stands in, else a new one.
    void startBlock(const QTextBlockFormat& format, bool keepFresh = false) {
        // Has to come before the test of fresh_: pending text belongs to the old block, and
        // writing it clears the flag.
        flushText();
        // Merging keeps what the block already has, such as its list membership. A newly inserted
        // block takes just the given format, so it does not carry on the list or margins of the
        // block before it.
        if (fresh_)
            cursor_.mergeBlockFormat(format);
        else
            cursor_.insertBlock(format, formats_.first());
        // List items keep the flag set, so that a paragraph opening directly inside an item goes
        // into the item's own block instead of below the bullet.
        fresh_ = keepFresh;
    }

    void enterBlock(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        // A quote inserts nothing itself; blocks opened inside it pick up the depth through
        // blockFormat().
        case MD_BLOCK_QUOTE:
            ++quoteLevel_;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL: {
            ListContext context;
            if (type == MD_BLOCK_OL) {
                context.format.setStyle(QTextListFormat::ListDecimal);
            } else {
                static const QTextListFormat::Style bullets[] = {
                    QTextListFormat::ListDisc, QTextListFormat::ListCircle, QTextListFormat::ListSquare};
                // The size is taken before this list is added and counts ordered lists too. An
                // outermost list gets discs, one inside any single list gets circles, and the
                // fourth level starts again with discs.
                context.format.setStyle(bullets[lists_.size() % 3]);
            }
            context.format.setIndent(int(lists_.size()) + 1);
            lists_.append(context);
            break;
        }
        case MD_BLOCK_LI: {
            auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
            QTextBlockFormat format = blockFormat();
            // A paragraph that takes over this block merges blockFormat() into it and so raises
            // the margin from 1 to 4, which spaces loose lists wider than tight ones.
            format.setBottomMargin(1);
            startBlock(format, true);
            if (!lists_.isEmpty()) {
                ListContext& context = lists_.last();
                // createList puts the cursor's block into the new list. Later items join that same
                // list, which keeps the numbers of an ordered list running.
                if (!context.list)
                    context.list = cursor_.createList(context.format);
                else
                    context.list->add(cursor_.block());
            }
            // The box is drawn as a character: the layout's own check box markers look the same
            // checked or not with some styles.
            if (li->is_task) {
                const bool checked = li->task_mark != ' ';
                // Set for unchecked boxes as well, so the presence of the property tells a task
                // item from an ordinary one and its value tells the state.
                QTextBlockFormat task;
                task.setProperty(TaskChecked, checked);
                cursor_.mergeBlockFormat(task);
                cursor_.insertText(checked ? QStringLiteral("\u2611 ") : QStringLiteral("\u2610 "),
                                   formats_.last());
                fresh_ = false;
            }
            break;
        }
        case MD_BLOCK_HR: {
            QTextBlockFormat format = blockFormat();
            format.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth,
                               QTextLength(QTextLength::PercentageLength, 100));
            // This leaves fresh_ false, so the next content opens its own block and the ruler's
            // block stays empty.
            startBlock(format);
            break;
        }
        case MD_BLOCK_H: {
            const unsigned level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
            QTextBlockFormat format = blockFormat();
            format.setHeadingLevel(int(level));
            // Text still pending is flushed in here, before the heading's larger format goes on
            // the stack.
            startBlock(format);
            QTextCharFormat chars = formats_.last();
            static const qreal scale[] = {1.5, 1.3, 1.15, 1.05, 1.0, 1.0};
            QFont font = chars.font();
            // A font sized in pixels reports a point size of -1, hence the second branch. Level 2
            // turns 10 points into 13; pixel sizes are cut to whole numbers, so level 1 turns 15
            // into 22.
            if (font.pointSizeF() > 0)
                font.setPointSizeF(font.pointSizeF() * scale[std::min<unsigned>(level, 6) - 1]);
            else if (font.pixelSize() > 0)
                font.setPixelSize(int(font.pixelSize() * scale[std::min<unsigned>(level, 6) - 1]));
            font.setWeight(QFont::Bold);
            chars.setFont(font);
            formats_.append(chars);
            break;
        }
        case MD_BLOCK_CODE: {
            QTextBlockFormat format = blockFormat();
            format.setProperty(CodeBlock, true);
            format.setBackground(style_.codeBackground);
            format.setNonBreakableLines(true);
            startBlock(format);
            // Kept because the code goes into one block per line, and the lines after the first
            // need the same format when the block is left.
            codeFormat_ = format;
            inCodeBlock_ = true;
            codeText_.clear();
            break;
        }
        case MD_BLOCK_P:
            startBlock(blockFormat());
            break;
        case MD_BLOCK_TABLE: {
            auto* table = static_cast<MD_BLOCK_TABLE_DETAIL*>(detail);
            flushText();
            // If the cursor's block already has content, the table goes into a new block instead
            // of into the middle of that text.
            if (!fresh_)
                cursor_.insertBlock(blockFormat(), formats_.first());
            QTextTableFormat format;
            format.setBorder(1);
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setBorderBrush(style_.quoteBar);
            format.setBorderCollapse(true);
            format.setCellPadding(4);
            format.setCellSpacing(0);
            // The quote indent goes on the table itself, as the blocks in its cells are only given
            // an alignment.
            format.setLeftMargin(quoteLevel_ * QuoteIndent);
            // Header and body rows share one Qt table. At least one row and one column are asked
            // for, because insertTable makes no table out of zero.
            const int rows = int(table->head_row_count + table->body_row_count);
            TableContext context;
            context.table =
                cursor_.insertTable(std::max(rows, 1), std::max(int(table->col_count), 1), format);
            tables_.append(context);
            break;
        }
        case MD_BLOCK_TR:
            if (!tables_.isEmpty()) {
                // Rows are counted through header and body alike, so the header is row 0 and the
                // body follows it.
                ++tables_.last().row;
                tables_.last().column = -1;
            }
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: {
            if (tables_.isEmpty())
                break;
            flushText();
            TableContext& context = tables_.last();
            ++context.column;
            const QTextTableCell cell = context.table->cellAt(context.row, context.column);
            if (cell.isValid())
                cursor_ = cell.firstCursorPosition();
            fresh_ = true;
            QTextBlockFormat format;
            switch (static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align) {
            case MD_ALIGN_CENTER:
                format.setAlignment(Qt::AlignHCenter);
                break;
            case MD_ALIGN_RIGHT:
                format.setAlignment(Qt::AlignRight);
                break;
            default:
                format.setAlignment(Qt::AlignLeft);
            }
            // Cells contain inline text with no paragraph block around it, so the alignment is
            // merged straight into the cell's first block.
            cursor_.mergeBlockFormat(format);
            QTextCharFormat chars = formats_.last();
            if (type == MD_BLOCK_TH)
                chars.setFontWeight(QFont::Bold);
            // Pushed for body cells too, although unchanged, so that leaving a cell can pop
            // without asking which kind it was.
            formats_.append(chars);
            break;
        }
        default:
            break;
        }
    }

    void leaveBlock(MD_BLOCKTYPE type, void*) {
        switch (type) {
        case MD_BLOCK_QUOTE:
            --quoteLevel_;
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            if (!lists_.isEmpty())
                lists_.removeLast();
            break;
        case MD_BLOCK_LI:
            flushText();
            // An empty item has left its block fresh. Without this the next item would merge into
            // that block and the empty one would vanish.
            fresh_ = false;
            break;
        case MD_BLOCK_H:
            // The flush has to precede the pop, or the heading's last words would be written in
            // the surrounding format.
            flushText();
            formats_.removeLast();
            break;
        case MD_BLOCK_CODE: {
            inCodeBlock_ = false;
            // Code text ends with a line break that would split into an extra empty line: "a\nb\n"
            // becomes the two blocks "a" and "b". Only one break is cut, so blank lines before it
            // survive.
            if (codeText_.endsWith(u'\n'))
                codeText_.chop(1);
            QTextCharFormat chars = formats_.last();
            chars.setFont(style_.monoFont);
            const QStringList lines = codeText_.split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                // The first line goes into the block that enterBlock opened. Empty code still
                // splits into one empty string and keeps that single block.
                if (i > 0)
                    cursor_.insertBlock(codeFormat_, chars);
                cursor_.insertText(lines[i], chars);
            }
            break;
        }
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            flushText();
            if (!tables_.isEmpty())
                formats_.removeLast();
            break;
        case MD_BLOCK_TABLE:
            flushText();
            if (!tables_.isEmpty()) {
                QTextTable* table = tables_.takeLast().table;
                // The last position is inside the last cell, and the next block is the one
                // following the table. Marking it fresh lets the next content use it instead of
                // leaving an empty line.
                cursor_ = table->lastCursorPosition();
                cursor_.movePosition(QTextCursor::NextBlock);
            }
            fresh_ = true;
            break;
        default:
            flushText();
            break;
        }
    }

    void enterSpan(MD_SPANTYPE type, void* detail) {
        flushText();
        // Spans within an image's alternative text push no format. Nested images are counted, so
        // that only the end of the outermost one brings the depth back to 0.
        if (imageDepth_ > 0) {
            if (type == MD_SPAN_IMG)
                ++imageDepth_;
            return;
        }
        // Starts from a copy of the current format, so nested spans add up: emphasis inside strong
        // text is both bold and italic.
        QTextCharFormat format = formats_.last();
        switch (type) {
        case MD_SPAN_EM:
            format.setFontItalic(true);
            break;
        case MD_SPAN_STRONG:
            format.setFontWeight(QFont::Bold);
            break;
        case MD_SPAN_U:
            format.setFontUnderline(true);
            break;
        case MD_SPAN_DEL:
            format.setFontStrikeOut(true);
            break;
        case MD_SPAN_CODE:
            format.setFont(style_.monoFont);
            // setFont overwrites the weight along with the family, so the surrounding weight is
            // put back to keep code in strong text bold.
            format.setFontWeight(formats_.last().fontWeight());
            format.setBackground(style_.codeBackground);
            break;
        case MD_SPAN_A: {
            // An address autolinked inside a link's text stays part of the outer link.
            if (format.isAnchor())
                break;
            auto* a = static_cast<MD_SPAN_A_DETAIL*>(detail);
            format.setAnchor(true);
            format.setAnchorHref(attributeText(a->href));
            // Kept as a custom property, from which linkAtPosition takes it again.
            format.setProperty(LinkTitle, attributeText(a->title));
            format.setForeground(style_.link);
            format.setFontUnderline(true);
            break;
        }
        case MD_SPAN_IMG: {
            // Never loaded: the address stands in for the picture, and its alternative text is dropped.
            auto* img = static_cast<MD_SPAN_IMG_DETAIL*>(detail);
            // Uses the current format, so an image inside a link shows its address as part of that
            // link. The flush above has already put the preceding text in front of it.
            cursor_.insertText(attributeText(img->src), formats_.last());
            fresh_ = false;
            ++imageDepth_;
            return;
        }
        default:
            break;
        }
        formats_.append(format);
    }

    void leaveSpan(MD_SPANTYPE type) {
        flushText();
        // Mirrors enterSpan: spans inside an image pushed nothing, so nothing is popped for them.
        if (imageDepth_ > 0) {
            if (type == MD_SPAN_IMG)
                --imageDepth_;
            return;
        }
        switch (type) {
        case MD_SPAN_EM:
        case MD_SPAN_STRONG:
        case MD_SPAN_U:
        case MD_SPAN_DEL:
        case MD_SPAN_CODE:
        case MD_SPAN_A:
            // Keeps the base format in place, which startBlock and every insertion rely on.
            if (formats_.size() > 1)
                formats_.removeLast();
            break;
        default:
            break;
        }
    }

    void onText(MD_TEXTTYPE type, const QString& text) {
        if (imageDepth_ > 0)
            return;
        // Code may arrive in several pieces, so it is collected here and split into lines once the
        // block ends. It bypasses pending_, which leaves shortcodes in it untouched.
        if (inCodeBlock_) {
            codeText_ += text;
            return;
        }
        switch (type) {
        case MD_TEXT_NORMAL:
            // md4c may cut a run of text where markup could have started; shortcodes see it whole.
            pending_ += text;
            return;
        case MD_TEXT_ENTITY:
            pending_ += decodeEntity(text);
            return;
        case MD_TEXT_NULLCHAR:
            pending_ += QChar(0xFFFD);
            return;
        case MD_TEXT_BR:
            // Breaks the line within the same block; a newline character would make insertText
            // start a new block.
            pending_ += QChar::LineSeparator;
            return;
        case MD_TEXT_SOFTBR:
            pending_ += u' ';
            return;
        case MD_TEXT_CODE:
            flushText();
            // Inserted directly rather than through pending_, so ":name:" in a code span stays as
            // typed. A lone newline becomes a space, since insertText would open a new block for
            // it.
            cursor_.insertText(text == QLatin1String("\n") ? QStringLiteral(" ") : text, formats_.last());
            fresh_ = false;
            return;
        default:
            // Raw HTML is off; anything else that comes through is shown as written.
            flushText();
            cursor_.insertText(text, formats_.last());
            fresh_ = false;
            return;
        }
    }

    // Writes the gathered text in the format now on top of the stack, so callers flush before they
    // push, pop or move the cursor. With nothing pending fresh_ keeps its value, which is how an
    // untouched block stays available to startBlock.
    void flushText() {
        if (pending_.isEmpty())
            return;
        cursor_.insertText(replaceShortcodes(pending_), formats_.last());
        pending_.clear();
        fresh_ = false;
    }

    QTextDocument& document_;
    QTextCursor cursor_;
    Style style_;
    // The last entry styles text inserted now; the first is the base format given to new blocks.
    QList<QTextCharFormat> formats_;
    QList<ListContext> lists_;
    QList<TableContext> tables_;
    QTextBlockFormat codeFormat_;
    QString codeText_;
    QString pending_;
    int quoteLevel_ = 0;
    int imageDepth_ = 0;
    bool inCodeBlock_ = false;
    bool fresh_ = true; // the cursor's block is empty and waits for the next block's content
};

// Finds the fragment that holds the position, then widens to its neighbours with the same target
// to get the link's whole text. Only one block is searched.
std::optional<Link> linkAtPosition(const QTextDocument& document, int position) {
    const QTextBlock block = document.findBlock(position);
    if (!block.isValid())
        return std::nullopt;
    // The fragments of one link lie side by side with the same target.
    QList<QTextFragment> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        fragments.append(it.fragment());
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const QTextFragment& fragment = fragments[i];
        if (position < fragment.position() || position >= fragment.position() + fragment.length())
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (!format.isAnchor())
            return std::nullopt;
        const QString href = format.anchorHref();
        qsizetype first = i;
        qsizetype last = i;
        // Qt splits fragments where the format changes: "[a **b** c](x)" is stored as "a ", "b"
        // and " c", and any of the three gives the text "a b c". Touching links to the same target
        // therefore count as one.
        while (first > 0 && fragments[first - 1].charFormat().isAnchor() &&
               fragments[first - 1].charFormat().anchorHref() == href)
            --first;
        while (last + 1 < fragments.size() && fragments[last + 1].charFormat().isAnchor() &&
               fragments[last + 1].charFormat().anchorHref() == href)
            ++last;
        Link link;
        for (qsizetype k = first; k <= last; ++k)
            link.text += fragments[k].text();
        link.target = href;
        link.title = format.property(LinkTitle).toString();
        return link;
    }
    // Reached when no fragment covers the position, as in an empty block or at the end of a
    // block's text.
    return std::nullopt;
}

} // namespace

Style styleFor(const QFont& font, const QPalette& palette) {
    // A share of 0 gives a, 1 gives b. With a white base and black text, 0.08 makes a light grey
    // with every channel at 0.92.
    const auto mixed = [](const QColor& a, const QColor& b, qreal share) {
        return QColor::fromRgbF(a.redF() * (1 - share) + b.redF() * share,
                                a.greenF() * (1 - share) + b.greenF() * share,
                                a.blueF() * (1 - share) + b.blueF() * share);
    };
    Style style;
    style.font = font;
    style.monoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Slightly smaller than the body font, 11.4 points for 12, but not below 6.
    style.monoFont.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.95));
    style.text = palette.color(QPalette::Text);
    style.link = palette.color(QPalette::Link);
    style.codeBackground = mixed(palette.color(QPalette::Base), palette.color(QPalette::Text), 0.08);
    style.quoteBar = palette.color(QPalette::Mid);
    return style;
}

void render(QTextDocument& document, const QString& source, const Style& style) {
    // A cleared document still has one empty block, the one the Renderer's first content goes
    // into.
    document.clear();
    document.setDefaultFont(style.font);
    document.setDocumentMargin(0);
    Renderer renderer(document, style);
    renderer.run(source);
}

QString emojiForShortcode(QStringView name) {
    const QByteArray key = name.toUtf8();
    const auto* begin = std::begin(kEmojiShortcodes);
    const auto* end = std::end(kEmojiShortcodes);
    const auto* found =
        std::lower_bound(begin, end, key, [](const EmojiShortcode& entry, const QByteArray& k) {
            return std::strcmp(entry.name, k.constData()) < 0;
        });
    // lower_bound gives the first name not below the key, which may be a different name, so
    // equality is checked too.
    if (found == end || key != found->name)
        return {};
    return QString::fromUtf8(found->emoji);
}

QString replaceShortcodes(QStringView text) {
    static const QRegularExpression pattern(QStringLiteral(":([a-z0-9_+-]+):"));
    QString out;
    // Text before this index is already in the output, while searchFrom may run ahead of it past
    // unknown names. In ":x:smile:" with x unknown, the search resumes at index 2, finds ":smile:"
    // there, and copies ":x" in front of the emoji.
    qsizetype from = 0;
    qsizetype searchFrom = 0;
    while (true) {
        const QRegularExpressionMatch match = pattern.match(text, searchFrom);
        if (!match.hasMatch())
            break;
        const QString emoji = emojiForShortcode(match.capturedView(1));
        if (emoji.isEmpty()) {
            // The closing colon may open the next name (":x:smile:").
            searchFrom = match.capturedEnd(0) - 1;
            continue;
        }
        out += text.mid(from, match.capturedStart(0) - from);
        out += emoji;
        from = searchFrom = match.capturedEnd(0);
    }
    out += text.mid(from);
    return out;
}

QList<Link> links(const QTextDocument& document) {
    QList<Link> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Starts anew in each block, in line with linkAtPosition, which does not look past the
        // block either.
        QString previousHref;
        bool previousAnchor = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            const bool anchor = format.isAnchor();
            // A link's later fragments belong to the link already taken.
            if (anchor && !(previousAnchor && previousHref == format.anchorHref()))
                if (const std::optional<Link> link = linkAtPosition(document, fragment.position()))
                    found.append(*link);
            previousAnchor = anchor;
            previousHref = format.anchorHref();
        }
    }
    return found;
}

std::optional<Link> linkAt(const QTextDocument& document, QPointF point) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    if (layout->anchorAt(point).isEmpty())
        return std::nullopt;
    // An exact hit gives -1 for a point beside the text, where a fuzzy one would give the nearest
    // position.
    const int position = layout->hitTest(point, Qt::ExactHit);
    if (position < 0)
        return std::nullopt;
    return linkAtPosition(document, position);
}

void paintQuoteBars(QPainter& painter, const QTextDocument& document, const QColor& color) {
    QAbstractTextDocumentLayout* layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Blocks outside quotes lack the property, which reads as 0.
        const int level = block.blockFormat().property(QuoteLevel).toInt();
        if (level <= 0)
            continue;
        const QRectF rect = layout->blockBoundingRect(block);
        // One bar per depth, each 3 wide: level 2 draws them at x 2 and 16, left of the text that
        // starts at 28.
        for (int i = 0; i < level; ++i)
            painter.fillRect(QRectF(i * QuoteIndent + 2, rect.top(), 3, rect.height()), color);
    }
}

} // namespace vesk::markdown
