// The share-source picker page: a card per screen or window, with its name and a small picture; a
// card picked closes the page with the source's id, the back arrow without a result.
#pragma once

#include "share_source_state.h"

#include <QListView>
#include <QWidget>

class QLabel;

namespace vesk {

class GlyphButton;

// The wrap of cards: runs of 240 x 240 cards spread with equal space around them.
class ShareSourceList : public QListView {
    Q_OBJECT
public:
    explicit ShareSourceList(QWidget* parent = nullptr);

signals:
    void picked(const QModelIndex& index);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void layOutGrid();
};

class ShareSourceScreen : public QWidget {
    Q_OBJECT
public:
    // Null capturer: the registered one.
    explicit ShareSourceScreen(capture::DesktopCapturer* capturer = nullptr, QWidget* parent = nullptr);
    ~ShareSourceScreen() override;

    ShareSourceState& state() { return *state_; }
    ShareSourceList* list() const { return list_; }
    // Closes the page with the source's id.
    void pickShareSource(const QString& id);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    ShareSourceState* state_;
    QWidget* bar_;
    GlyphButton* back_;
    QLabel* title_;
    ShareSourceList* list_;
};

} // namespace vesk
