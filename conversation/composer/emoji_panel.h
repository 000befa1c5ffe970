// The emoji panel under the composer: a tab per group with the recent emoji first, a grid of ten
// columns, a search field at the bottom, and the skin tones of an emoji on its context menu.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "platform/emoji_data.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QStackedWidget;
class QTabBar;

namespace vesk {

// The most recently chosen emoji first, at most 28, kept across runs under the key "recent" of the
// preferences file.
class EmojiRecents {
public:
    static constexpr int Limit = 28;

    explicit EmojiRecents(QString preferencesPath);
    // The default preferences file in the user's configuration folder.
    static QString defaultPath();

    const QStringList& list() const { return list_; }
    // A choice moves to the front; the oldest falls off once the list is full.
    void use(const QString& glyph);

private:
    QString path_;
    QStringList list_;
};

class EmojiPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int PanelHeight = 256;
    static constexpr int TabBarHeight = 46;
    static constexpr int Columns = 10;
    static constexpr int EmojiSize = 28;

    // Without `data` the panel says that no emoji are available.
    EmojiPanel(const EmojiData* data, QString preferencesPath, QWidget* parent = nullptr);

    const EmojiRecents& recents() const { return recents_; }
    // The tab shown: 0 is the recent list, then the groups in order.
    int currentTab() const;
    void setCurrentTab(int index);
    void setSearch(const QString& query);
    // The keyboard goes to the grid, or to the tabs while the grid is empty.
    void focusFirst();
    // The glyphs of the grid as shown.
    QStringList shownGlyphs() const;
    // Chooses a shown emoji, or one of its skin tones (1 to 5; 0 is the emoji itself).
    void choose(int row, int tone = 0);

signals:
    void emojiChosen(const QString& glyph);
    // Escape in the panel: the user is done with it.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fill();
    void showTones(int row);
    void insertChosen(const QString& glyph);
    void fitGrid();

    const EmojiData* data_;
    EmojiRecents recents_;
    QList<EmojiEntry> shown_;
    QTabBar* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QListWidget* grid_ = nullptr;
    QLabel* empty_ = nullptr;
    QLineEdit* search_ = nullptr;
};

} // namespace vesk
