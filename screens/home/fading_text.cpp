/*
 * Splits coloured spans into lines at their line breaks, measures those lines and paints them,
 * fading out a line that is too wide. The widget stores only the spans and the line limit: size
 * hints, the fade query and painting each split the text again, so a changed text, font or width
 * needs no cache reset. The free functions keep no state, so they work for any painter and area.
 */
#include "fading_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

namespace vesk {

namespace {

constexpr qreal kFadeWidth = 24;

} // namespace

// Starts with one empty line, so empty text still gets the height of a line. Spans don't end
// lines, only breaks do: the spans "a\nb" and "c" give the lines "a" and "bc". maxLines must be at
// least 1, which setMaxLines ensures.
TextLines fadingLines(const QList<TextSpan>& spans, int maxLines) {
    TextLines lines{{}};
    for (const TextSpan& span : spans) {
        const QStringList pieces = span.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                if (lines.size() == maxLines)
                    return lines;
                lines.append(QList<TextSpan>());
            }
            // An empty piece adds no span, but its line stays: "a\n\nb" with a limit of 3 keeps
            // the blank middle line.
            if (!pieces.at(i).isEmpty())
                lines.last().append(TextSpan{pieces.at(i), span.color});
        }
    }
    return lines;
}

qreal lineWidth(const QList<TextSpan>& line, const QFont& font) {
    const QFontMetricsF metrics(font);
    qreal width = 0;
    for (const TextSpan& span : line)
        width += metrics.horizontalAdvance(span.text);
    return width;
}

bool linesFade(const TextLines& lines, const QFont& font, qreal width) {
    for (const QList<TextSpan>& line : lines)
        if (lineWidth(line, font) > width)
            return true;
    return false;
}

void paintFadingLines(QPainter& p, const QRectF& area, const TextLines& lines, const QFont& font,
                      const QColor& defaultColor) {
    const QFontMetricsF metrics(font);
    p.save();
    // Intersecting keeps a clip the caller has already set; restore() at the end brings it back.
    p.setClipRect(area, Qt::IntersectClip);
    p.setFont(font);
    qreal top = area.top();
    for (const QList<TextSpan>& line : lines) {
        const bool fades = lineWidth(line, font) > area.width();
        qreal x = area.left();
        for (const TextSpan& span : line) {
            const QColor color = span.color.isValid() ? span.color : defaultColor;
            if (fades) {
                // Full strength up to the fade, then running out to nothing at the edge.
                QLinearGradient gradient(QPointF(area.right() - kFadeWidth, 0), QPointF(area.right(), 0));
                // The ramp is placed by the area, not the span, so spans of one line share it. In
                // an area from 0 to 100 the colour is full up to 76 and gone at 100.
                QColor clear = color;
                clear.setAlpha(0);
                gradient.setColorAt(0, color);
                gradient.setColorAt(1, clear);
                p.setPen(QPen(QBrush(gradient), 0));
            } else {
                p.setPen(color);
            }
            // drawText takes the baseline, hence the ascent added to the line's top.
            p.drawText(QPointF(x, top + metrics.ascent()), span.text);
            x += metrics.horizontalAdvance(span.text);
        }
        top += metrics.height();
    }
    p.restore();
}

FadingText::FadingText(QWidget* parent) : QWidget(parent) {
    // Ignored lets a layout give any width, so long text can't force the window wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void FadingText::setSpans(const QList<TextSpan>& spans) {
    spans_ = spans;
    updateGeometry();
    update();
}

void FadingText::setText(const QString& text, const QColor& color) {
    setSpans({TextSpan{text, color}});
}

void FadingText::setMaxLines(int lines) {
    maxLines_ = qMax(1, lines);
    updateGeometry();
    update();
}

QString FadingText::text() const {
    QString all;
    for (const TextSpan& span : spans_)
        all += span.text;
    return all;
}

bool FadingText::fades() const {
    return linesFade(fadingLines(spans_, maxLines_), font(), width());
}

QSize FadingText::sizeHint() const {
    const QFontMetricsF metrics(font());
    const TextLines lines = fadingLines(spans_, maxLines_);
    qreal widest = 0;
    for (const QList<TextSpan>& line : lines)
        widest = qMax(widest, lineWidth(line, font()));
    // Rounded up, so a line of 41.2 gets 42 and doesn't fade at the hinted width.
    return QSize(qCeil(widest), qCeil(metrics.height() * lines.size()));
}

QSize FadingText::minimumSizeHint() const {
    return QSize(0, sizeHint().height());
}

void FadingText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange) {
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

void FadingText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintFadingLines(p, QRectF(rect()), fadingLines(spans_, maxLines_), font(),
                     palette().color(QPalette::WindowText));
}

} // namespace vesk
