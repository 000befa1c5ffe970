// The sticker panel under the composer: a tile per sticker, wrapped into rows, and the add cell
// after the last one (a progress ring while stickers are being added).
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "store/sql_row.h"

class QScrollArea;
class QToolButton;

namespace vesk {

class StickerPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int PanelHeight = 256;
    static constexpr int TileSize = 60;
    static constexpr int AddCellSize = 64;
    static constexpr int Gap = 15;

    explicit StickerPanel(bool chinese, QWidget* parent = nullptr);

    // Rebuilds the tiles when the list or the folder changed; the add cell follows `busy`.
    void setStickers(const SqlRows& stickers, const QString& dataDir, bool busy);
    // The keyboard goes to the first tile, or to the add button.
    void focusFirst();
    QList<QToolButton*> tiles() const { return tiles_; }
    QToolButton* addButton() const { return add_; }

signals:
    void stickerChosen(const SqlRow& sticker);
    void removeRequested(const SqlRow& sticker);
    void addRequested();
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    void openMenu(QToolButton* tile, const QPoint& at);

    bool chinese_;
    QScrollArea* scroll_ = nullptr;
    QWidget* content_ = nullptr;
    QList<QToolButton*> tiles_;
    QToolButton* add_ = nullptr;
    QWidget* ring_ = nullptr;
    SqlRows stickers_;
    QString dataDir_;
};

} // namespace vesk
