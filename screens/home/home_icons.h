// The small line icons of the home screen's bar, menus and drawer and of the meeting pages, drawn in a given
// colour so they follow the theme.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QToolButton>

namespace vesk {

enum class Glyph {
    Menu,
    AddCircle,
    AddCircleOutline,
    Search,
    MoreVert,
    Devices,
    GroupAdd,
    VideoChat,
    Edit,
    Group,
    Settings,
    Forum,
    Info,
    Back,
    ChatBubble,
    Screen,
    Leave,
};

QPixmap glyphPixmap(Glyph glyph, const QColor& color, int size = 24, qreal devicePixelRatio = 1.0);
QIcon glyphIcon(Glyph glyph, const QColor& color, int size = 24);

// A flat round button that shows one glyph in its foreground colour.
class GlyphButton : public QToolButton {
    Q_OBJECT
public:
    GlyphButton(Glyph glyph, QWidget* parent = nullptr);
    void setGlyph(Glyph glyph);
    Glyph glyph() const { return glyph_; }
    void setGlyphColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Enter and Return press the button, as Space does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Glyph glyph_;
    QColor color_;
};

} // namespace vesk
