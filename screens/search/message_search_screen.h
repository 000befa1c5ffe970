// The message search page of one chat: the keyword field in the title bar and the matches below,
// newest first, each with its sender's avatar, name and time and the message in a bubble whose
// context menu copies its text.
#pragma once

#include "search_state.h"

#include <QWidget>

class QLineEdit;
class QStackedWidget;
class QTreeView;

namespace vesk {

class AvatarImages;
class PageBar;
class ProgressRing;

class MessageSearchScreen : public QWidget {
    Q_OBJECT
public:
    MessageSearchScreen(QString token, ChatRow chat,
                        SearchServices services = SearchServices::engineDefaults(),
                        QWidget* parent = nullptr);

    SearchState* state() const { return state_; }
    QLineEdit* keywordField() const { return field_; }
    QTreeView* list() const { return list_; }
    ProgressRing* ring() const { return ring_; }
    AvatarImages* avatars() const { return avatars_; }

    // The Copy action of a row: its Text to the clipboard and the snack.
    void copyMessageText(int row);
    // Where a row's bubble is drawn, in the list's viewport.
    QRect bubbleRect(int row) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void redraw();
    void openMenu(int row, const QPoint& globalPos);

    SearchState* state_;
    AvatarImages* avatars_;
    PageBar* bar_;
    QStackedWidget* box_;
    QLineEdit* field_;
    ProgressRing* ring_;
    QTreeView* list_;
};

QWidget* createSearchScreen(const QString& token, const ChatRow& chat);

} // namespace vesk
