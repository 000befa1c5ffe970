// The two kinds of text buttons the screens draw themselves, so that they follow the palette of the
// moment and show keyboard focus with a ring, which style sheets would lose.
#pragma once

#include <QPushButton>

class QPainter;

namespace vesk {

// A ring round a control that has the keyboard focus, in the colour of the text beside it. The
// buttons below draw theirs in their foreground role: the page's text colour (WindowText unless
// set).
void paintFocusRing(QPainter& painter, const QRectF& bounds, const QColor& color, qreal radius);

// The primary action: a pill in the palette's highlight colour with the highlighted-text label.
class FilledButton : public QPushButton {
    Q_OBJECT
public:
    explicit FilledButton(QWidget* parent = nullptr);
    // The face and label colours; the highlight pair unless set.
    void setRoles(QPalette::ColorRole face, QPalette::ColorRole label);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPalette::ColorRole face_ = QPalette::Highlight;
    QPalette::ColorRole label_ = QPalette::HighlightedText;
};

// A flat text button: the label alone, in the given palette role, underlined under the pointer.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    explicit TextButton(QPalette::ColorRole role = QPalette::WindowText, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPalette::ColorRole role_;
};

} // namespace vesk
