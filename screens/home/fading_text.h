// Text of a few coloured spans drawn without soft wrapping: each line ends where the text has a line
// break, at most maxLines lines show, and a line wider than the widget fades out at the right edge.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

class QPainter;

namespace vesk {

struct TextSpan {
    QString text;
    QColor color; // invalid: the palette's text colour
};

using TextLines = QList<QList<TextSpan>>;

// The lines the spans show: split at line breaks, at most maxLines of them.
TextLines fadingLines(const QList<TextSpan>& spans, int maxLines);
qreal lineWidth(const QList<TextSpan>& line, const QFont& font);
// Whether some line is wider than `width`.
bool linesFade(const TextLines& lines, const QFont& font, qreal width);
// Draws the lines from the top of `area` down, each clipped to it and fading out at its right edge when
// wider. The widget and the chat list's rows draw their text through this.
void paintFadingLines(QPainter& painter, const QRectF& area, const TextLines& lines, const QFont& font,
                      const QColor& defaultColor);

class FadingText : public QWidget {
    Q_OBJECT
public:
    explicit FadingText(QWidget* parent = nullptr);

    void setSpans(const QList<TextSpan>& spans);
    void setText(const QString& text, const QColor& color = QColor());
    void setMaxLines(int lines);

    QString text() const;
    int maxLines() const { return maxLines_; }
    // Whether some shown line is wider than the widget, so that its end fades.
    bool fades() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QList<TextSpan> spans_;
    int maxLines_ = 1;
};

} // namespace vesk
