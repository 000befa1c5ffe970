// Text of a few coloured spans drawn without soft wrapping: each line ends where the text has a line
// break, at most maxLines lines show, and a line wider than the widget fades out at the right edge.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>

namespace vesk {

struct TextSpan {
    QString text;
    QColor color; // invalid: the palette's text colour
};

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
    // The spans of each shown line.
    QList<QList<TextSpan>> shownLines() const;
    qreal lineWidth(const QList<TextSpan>& line) const;

    QList<TextSpan> spans_;
    int maxLines_ = 1;
};

} // namespace vesk
