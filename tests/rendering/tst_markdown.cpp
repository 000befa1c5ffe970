// The markdown renderer, read back as structure: blocks, lists, tables, character formats and links.
#include "markdown/markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

using namespace vesk;

namespace {

// Markdown is rendered into a QTextDocument, and the helpers flatten that document into one line
// of plain notation that a test can compare as a string. structure() walks the frames, blockText()
// adds a prefix for the block's kind, and fragmentText() puts marks around a run of text according
// to its format. The made-up family "monospace-test" set here is what fragmentText() later
// recognises as code, so the two must stay the same. Two more tests read links from the document,
// by order and by position, and the last one looks up emoji names.
markdown::Style testStyle() {
    markdown::Style style;
    style.font = QFont(QStringLiteral("Sans"), 11);
    style.monoFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    style.monoFont.setFamily(QStringLiteral("monospace-test"));
    style.text = Qt::black;
    style.link = Qt::blue;
    style.codeBackground = Qt::lightGray;
    style.quoteBar = Qt::gray;
    return style;
}

// The marks are added from the inside out: code, strike, bold, italic, then the link. Text that is
// bold and italic therefore reads _*x*_ whichever way round the source nested it, and expected
// strings have to follow this order.
QString fragmentText(const QTextFragment& fragment) {
    const QTextCharFormat format = fragment.charFormat();
    QString text = fragment.text();
    // A hard break stays inside its block as a line separator character. It is written as a
    // visible \n so that it differs from a soft break, which becomes a space.
    text.replace(QChar::LineSeparator, QStringLiteral("\\n"));
    // value(0) gives an empty string when the format names no family, so such text simply counts
    // as not code.
    if (format.fontFamilies().toStringList().value(0) == QLatin1String("monospace-test"))
        text = u'`' + text + u'`';
    if (format.fontStrikeOut())
        text = u'~' + text + u'~';
    if (format.fontWeight() >= QFont::Bold)
        text = u'*' + text + u'*';
    if (format.fontItalic())
        text = u'_' + text + u'_';
    if (format.isAnchor()) {
        const QString title = format.property(markdown::LinkTitle).toString();
        // One arg call fills all places in a single pass, so a "%1" inside the link text or
        // address is not taken for a place to fill.
        text = QStringLiteral("[%1](%2%3)")
                   .arg(text, format.anchorHref(),
                        title.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(title));
    }
    return text;
}

QString blockText(const QTextBlock& block) {
    QString prefix;
    const QTextBlockFormat format = block.blockFormat();
    // The level is the number of ">" signs: 2 gives ">>". A block without the property reads as 0
    // and gets none.
    prefix += QString(format.property(markdown::QuoteLevel).toInt(), u'>');
    if (format.property(markdown::CodeBlock).toBool())
        prefix += QStringLiteral("code:");
    if (format.headingLevel() > 0)
        prefix += QStringLiteral("h%1:").arg(format.headingLevel());
    if (format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        prefix += QStringLiteral("hr");
    if (QTextList* list = block.textList()) {
        const auto style = list->format().style();
        // Any list style other than decimal reads as "ul", so the notation does not tell bullet
        // shapes apart.
        prefix += style == QTextListFormat::ListDecimal ? QStringLiteral("ol") : QStringLiteral("ul");
        // The indent shows the nesting: 1 for an outer list, 2 for a list inside it.
        prefix += QString::number(list->format().indent()) + u':';
    }
    // Presence is tested apart from the value, because an unchecked task holds false and would
    // otherwise look like a list item without a box.
    if (format.hasProperty(markdown::TaskChecked))
        prefix +=
            format.property(markdown::TaskChecked).toBool() ? QStringLiteral("[x]") : QStringLiteral("[ ]");
    QString text;
    for (auto it = block.begin(); !it.atEnd(); ++it)
        text += fragmentText(it.fragment());
    return prefix + text;
}

// Blocks joined by " / ", a table as {cell|cell;cell|cell}; empty blocks around tables left out.
QString structure(QTextFrame* frame) {
    QStringList parts;
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        // The iterator stands on either a child frame or a block. On a block currentFrame() is
        // null, the cast gives null as well, and the block branch below takes over.
        if (auto* table = qobject_cast<QTextTable*>(it.currentFrame())) {
            QStringList rows;
            for (int r = 0; r < table->rows(); ++r) {
                QStringList cells;
                for (int c = 0; c < table->columns(); ++c) {
                    const QTextTableCell cell = table->cellAt(r, c);
                    QString text;
                    // The blocks of one cell are joined without a separator, so two paragraphs in
                    // a cell would read as one text.
                    for (auto b = cell.begin(); !b.atEnd(); ++b)
                        if (b.currentBlock().isValid())
                            text += blockText(b.currentBlock());
                    cells << text;
                }
                rows << cells.join(u'|');
            }
            parts << u'{' + rows.join(u';') + u'}';
        } else if (it.currentBlock().isValid()) {
            const QString text = blockText(it.currentBlock());
            if (!text.isEmpty())
                parts << text;
        }
    }
    return parts.join(QStringLiteral(" / "));
}

QString rendered(const QString& source) {
    QTextDocument document;
    markdown::render(document, source, testStyle());
    return structure(document.rootFrame());
}

} // namespace

class TestMarkdown : public QObject {
    Q_OBJECT
private slots:
    void structure_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "hello world"
                               << "hello world";
        QTest::newRow("paragraphs") << "one\n\ntwo"
                                    << "one / two";
        // The single line break turns into a space, while two spaces before the break make it a
        // hard one.
        QTest::newRow("soft and hard breaks") << "a\nb  \nc"
                                              << "a b\\nc";
        QTest::newRow("emphasis") << "*it* and **bold**"
                                  << "_it_ and *bold*";
        QTest::newRow("strike, two tildes") << "a ~~gone~~ b"
                                            << "a ~gone~ b";
        QTest::newRow("strike, one tilde") << "a ~gone~ b"
                                           << "a ~gone~ b";
        // A heading carries its level on the block and bold on its text, hence both h1 and the
        // asterisks.
        QTest::newRow("heading") << "# Title"
                                 << "h1:*Title*";
        // Each code line becomes a block of its own, and neither the asterisks nor the shortcode
        // are interpreted in it.
        QTest::newRow("fenced code keeps lines and marks") << "```cpp\nint a = 1;\n**x** :smile:\n```"
                                                           << "code:`int a = 1;` / code:`**x** :smile:`";
        QTest::newRow("code span keeps a shortcode") << "see `:smile:` :smile:"
                                                     << "see `:smile:` \U0001F604";
        QTest::newRow("shortcodes") << ":thumbs_up: :+1: :no_such_name: a:smile:b"
                                    << "\U0001F44D \U0001F44D :no_such_name: a\U0001F604b";
        // The ":" that ends the unknown name must still be free to open the next one, or ":smile:"
        // would be missed.
        QTest::newRow("shortcode after an unknown one") << ":nosuch:smile:"
                                                        << ":nosuch\U0001F604";
        QTest::newRow("bullets and numbers") << "- a\n- b\n\n1. c\n2. d"
                                             << "ul1:a / ul1:b / ol1:c / ol1:d";
        QTest::newRow("nested list") << "- a\n  - b"
                                     << "ul1:a / ul2:b";
        // The box appears twice in the result: [ ] or [x] comes from the block's property, the box
        // character from the visible text.
        QTest::newRow("task list") << "- [ ] todo\n- [x] done"
                                   << "ul1:[ ]\u2610 todo / ul1:[x]\u2611 done";
        // Header cells come out bold without marks in the source. The centred second column leaves
        // no trace in this notation, so alignment is not checked here.
        QTest::newRow("table") << "| a | b |\n|---|:-:|\n| 1 | **2** |\n| 3 | 4 |"
                               << "{*a*|*b*;1|*2*;3|4}";
        QTest::newRow("text after a table") << "| a |\n|---|\n| 1 |\n\nafter"
                                            << "{*a*;1} / after";
        QTest::newRow("quote") << "> quoted\n>> deeper"
                               << ">quoted / >>deeper";
        QTest::newRow("link with title") << "[site](https://example.org \"T\")"
                                         << "[site](https://example.org \"T\")";
        QTest::newRow("autolink") << "go to https://example.org now"
                                  << "go to [https://example.org](https://example.org) now";
        // The address in the text must not become a link of its own; the result is one link with
        // the outer target.
        QTest::newRow("address inside a link's text") << "[see https://b.example](https://a.example)"
                                                      << "[see https://b.example](https://a.example)";
        // The alternative text is dropped and the address stands as plain text, without the
        // brackets that a link would show.
        QTest::newRow("image shows its address") << "![a cat](https://example.org/cat.png) end"
                                                 << "https://example.org/cat.png end";
        QTest::newRow("raw html stays text") << "<b>x</b> <script>y</script>"
                                             << "<b>x</b> <script>y</script>";
        QTest::newRow("html block stays text") << "<div>\nz\n</div>"
                                               << "<div> z </div>";
        // Named, decimal and hexadecimal entities are decoded, an unknown name stays as typed.
        QTest::newRow("entities") << "&amp; &lt; &#65; &#x1F604; &bogus;"
                                  << "& < A \U0001F604 &bogus;";
        QTest::newRow("rule") << "a\n\n---\n\nb"
                              << "a / hr / b";
    }
    void structure() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        QCOMPARE(rendered(source), expected);
    }

    void linksInReadingOrder() {
        QTextDocument document;
        // The bold word splits the first link into several runs with different formats, which
        // links() must join again into "one bold part". The table's link comes last because the
        // table follows the paragraph.
        markdown::render(
            document,
            QStringLiteral("[one **bold** part](vesk://command/a \"Do\") and [two](https://b.example)\n\n"
                           "| [cell](mailto:x@example.org) |\n|---|\n| z |"),
            testStyle());
        const QList<markdown::Link> found = markdown::links(document);
        QCOMPARE(found.size(), 3);
        QCOMPARE(found[0], (markdown::Link{QStringLiteral("one bold part"),
                                           QStringLiteral("vesk://command/a"), QStringLiteral("Do")}));
        QCOMPARE(found[1].target, QStringLiteral("https://b.example"));
        QCOMPARE(found[1].title, QString());
        QCOMPARE(found[2].text, QStringLiteral("cell"));
    }

    void linkUnderPoint() {
        QTextDocument document;
        markdown::render(document, QStringLiteral("[tap](https://a.example) plain"), testStyle());
        // The layout needs a width before positions mean anything. 400 is far wider than the short
        // line, which leaves empty space at its right end.
        document.setTextWidth(400);
        const QRectF first = document.documentLayout()->blockBoundingRect(document.begin());
        // The small offset moves from the block's corner onto the first letters of the link.
        const std::optional<markdown::Link> hit = markdown::linkAt(document, first.topLeft() + QPointF(3, 5));
        QVERIFY(hit);
        QCOMPARE(hit->target, QStringLiteral("https://a.example"));
        // Near the right edge there is no text, so the nearest link must not be returned instead.
        QVERIFY(!markdown::linkAt(document, first.topLeft() + QPointF(first.width() - 2, 5)));
    }

    void shortcodeTableIsComplete() {
        // The table comes from the data package: a name of each shape is there.
        QCOMPARE(markdown::emojiForShortcode(u"1st_place_medal"), QStringLiteral("\U0001F947"));
        // Two names may lead to the same emoji.
        QCOMPARE(markdown::emojiForShortcode(u"heart"), markdown::emojiForShortcode(u"red_heart"));
        // The lookup is case-sensitive, and a name that is not found gives an empty text.
        QVERIFY(!markdown::emojiForShortcode(u"Thumbs_Up").size());
        QVERIFY(!markdown::emojiForShortcode(u"").size());
    }
};

// Fonts and text layout need a GUI application object, which this main creates.
QTEST_MAIN(TestMarkdown)
#include "tst_markdown.moc"
