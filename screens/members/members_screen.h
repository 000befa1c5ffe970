// The members page of one chat: this user first, then the others as their newest payload presents
// them, newest first, then one "?" row per member who never wrote. Rows have no action.
#pragma once

#include "members_state.h"

#include <QWidget>

class QListView;

namespace vesk {

class AvatarImages;
class PageBar;
class ProgressRing;

class MembersScreen : public QWidget {
    Q_OBJECT
public:
    MembersScreen(QString token, ChatRow chat, MembersServices services = MembersServices::engineDefaults(),
                  QWidget* parent = nullptr);

    MembersState* state() const { return state_; }
    QListView* list() const { return list_; }
    ProgressRing* ring() const { return ring_; }

    // Model roles beside the display text (the row's name).
    enum Role { UserUuidRole = Qt::UserRole + 1, InvisibleRole, LetterRole };

private:
    void redraw();

    MembersState* state_;
    AvatarImages* avatars_;
    PageBar* bar_;
    ProgressRing* ring_;
    QListView* list_;
};

QWidget* createMembersScreen(const QString& token, const ChatRow& chat);

} // namespace vesk
