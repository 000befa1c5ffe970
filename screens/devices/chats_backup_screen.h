// The Chats page: counts against the server with "Leave Chats not on this device", the backup of
// this device's chats with "Copy", and "Restore" of a backup from another device.
#pragma once

#include "chats_backup_state.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace vesk {

class BusyRing;
class PageBar;

class ChatsBackupScreen : public QWidget {
    Q_OBJECT
public:
    explicit ChatsBackupScreen(QString token, QWidget* parent = nullptr);
    ChatsBackupState* state() const { return state_; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void redraw();
    void close();

    ChatsBackupState* state_;
    bool started_ = false;
    PageBar* header_;
    QLabel* otherHeading_;
    QLabel* counts_;
    QPushButton* leaveButton_;
    BusyRing* leaveBusy_;
    QLabel* backupHeading_;
    QPlainTextEdit* backupField_;
    QPushButton* copyButton_;
    BusyRing* copyBusy_;
    QLabel* backupNote_;
    QLabel* restoreHeading_;
    QPlainTextEdit* restoreField_;
    QPushButton* restoreButton_;
    BusyRing* restoreBusy_;
    QLabel* restoreNote_;
    QPointer<QWidget> firstFocus_;
};

} // namespace vesk
