// The home screen's top bar: the drawer button, the title with the selected chat (or the ring while
// the node socket is down), the add-chat button and, while a chat is selected, search and actions.
#pragma once

#include <optional>
#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

namespace vesk {

class FadingText;
class GlyphButton;
class ProgressRing;

class HomeAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int Height = 56;

    explicit HomeAppBar(QWidget* parent = nullptr);

    // The bar's own colours: black, or dark grey in the dark theme, with white on it.
    static QColor background(bool dark);
    static QColor foreground();

    // The selected chat's name, or none; while updating the ring stands in for the name.
    void showChat(const std::optional<QString>& chatName, bool updating);

    GlyphButton* drawerButton() const { return drawer_; }
    GlyphButton* addChatButton() const { return addChat_; }
    GlyphButton* searchButton() const { return search_; }
    GlyphButton* chatActionsButton() const { return chatActions_; }
    FadingText* chatName() const { return chatName_; }
    ProgressRing* ring() const { return ring_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColors();

    GlyphButton* drawer_;
    QLabel* product_;
    FadingText* chatName_;
    ProgressRing* ring_;
    GlyphButton* addChat_;
    GlyphButton* search_;
    GlyphButton* chatActions_;
};

} // namespace vesk
