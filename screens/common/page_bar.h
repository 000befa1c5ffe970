// The top bar of a page over the home screen: the back button, then the page's title (or a widget in
// its place), in the home bar's colours.
#pragma once

#include <QToolButton>
#include <QWidget>

class QHBoxLayout;
class QVBoxLayout;

namespace vesk {

class FadingText;

// An arrow pointing left, drawn in the button's text colour; it pops the page it sits on.
class BackButton : public QToolButton {
    Q_OBJECT
public:
    explicit BackButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {40, 40}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

class PageBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int Height = 56;
    explicit PageBar(QWidget* parent = nullptr);

    BackButton* backButton() const { return back_; }
    FadingText* title() const { return title_; }
    void setTitle(const QString& text);
    // The back arrow's short name for assistive technology, and whether it is offered at all.
    void setBackName(const QString& name);
    void setBackVisible(bool visible);
    // Puts a widget after the title (or, with the title hidden, in its place).
    void addTrailing(QWidget* widget, int stretch = 0);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    BackButton* back_;
    FadingText* title_;
    QHBoxLayout* layout_;
};

// A scrolling column of at most `maxWidth`, centred, below the bar; returns the column's layout.
QVBoxLayout* buildPage(QWidget* page, PageBar* bar, int maxWidth = 560);

} // namespace vesk
