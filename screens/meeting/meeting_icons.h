// The line icons of the meeting and picker pages, drawn in the button's colour so they follow the
// theme.
#pragma once

#include <QColor>
#include <QToolButton>

namespace vesk {

enum class MeetingGlyph { Back, ChatBubble, Screen, VideoCamera, Leave };

// A flat round button showing one glyph; the keyboard reaches it (Tab, Space, Enter).
class MeetingIconButton : public QToolButton {
    Q_OBJECT
public:
    MeetingIconButton(MeetingGlyph glyph, QWidget* parent = nullptr);
    void setGlyph(MeetingGlyph glyph);
    MeetingGlyph glyph() const { return glyph_; }
    void setGlyphColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    MeetingGlyph glyph_;
    QColor color_;
};

} // namespace vesk
