#include "fading_text.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

namespace vesk {

namespace {

constexpr qreal kFadeWidth = 24;

} // namespace

FadingText::FadingText(QWidget* parent) : QWidget(parent) {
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

QList<QList<TextSpan>> FadingText::shownLines() const {
    QList<QList<TextSpan>> lines{{}};
    for (const TextSpan& span : spans_) {
        const QStringList pieces = span.text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                if (lines.size() == maxLines_)
                    return lines;
                lines.append(QList<TextSpan>());
            }
            if (!pieces.at(i).isEmpty())
                lines.last().append(TextSpan{pieces.at(i), span.color});
        }
    }
    return lines;
}

qreal FadingText::lineWidth(const QList<TextSpan>& line) const {
    const QFontMetricsF metrics(font());
    qreal width = 0;
    for (const TextSpan& span : line)
        width += metrics.horizontalAdvance(span.text);
    return width;
}

bool FadingText::fades() const {
    for (const QList<TextSpan>& line : shownLines())
        if (lineWidth(line) > width())
            return true;
    return false;
}

QSize FadingText::sizeHint() const {
    const QFontMetricsF metrics(font());
    const QList<QList<TextSpan>> lines = shownLines();
    qreal widest = 0;
    for (const QList<TextSpan>& line : lines)
        widest = qMax(widest, lineWidth(line));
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
    const qreal ratio = devicePixelRatioF();
    QImage buffer(qCeil(width() * ratio), qCeil(height() * ratio), QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(ratio);
    buffer.fill(Qt::transparent);

    const QFontMetricsF metrics(font());
    const QColor defaultColor = palette().color(QPalette::WindowText);
    {
        QPainter p(&buffer);
        p.setFont(font());
        qreal top = 0;
        for (const QList<TextSpan>& line : shownLines()) {
            qreal x = 0;
            for (const TextSpan& span : line) {
                p.setPen(span.color.isValid() ? span.color : defaultColor);
                p.drawText(QPointF(x, top + metrics.ascent()), span.text);
                x += metrics.horizontalAdvance(span.text);
            }
            if (x > width()) {
                // Keep the text at full strength up to the fade, then let it run out to nothing.
                const QRectF fade(width() - kFadeWidth, top, kFadeWidth, metrics.height());
                QLinearGradient gradient(fade.topLeft(), fade.topRight());
                gradient.setColorAt(0, Qt::black);
                gradient.setColorAt(1, Qt::transparent);
                p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
                p.fillRect(fade, gradient);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
            }
            top += metrics.height();
        }
    }
    QPainter(this).drawImage(QPointF(0, 0), buffer);
}

} // namespace vesk
