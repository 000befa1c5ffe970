// The add-chat page: the line of a chat copied on another device of this account, and "Add". It
// pops with the stored ChatUUID.
#pragma once

#include "add_chat_state.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vesk {

class BusyRing;
class PageBar;

class AddChatScreen : public QWidget {
    Q_OBJECT
public:
    explicit AddChatScreen(QString token, QString text = {}, QWidget* parent = nullptr);
    AddChatState* state() const { return state_; }

protected:
    void focusInEvent(QFocusEvent* event) override;

private:
    void redraw();
    void close(const QString& chatUuid);

    AddChatState* state_;
    PageBar* header_;
    QLabel* fieldLabel_;
    QLineEdit* field_;
    QLabel* explanation_;
    QPushButton* addButton_;
    BusyRing* busy_;
    QPointer<QWidget> firstFocus_;
};

} // namespace vesk
