// "Invite Friends" (the chat's ChatAndKey, for another person) and "Add Devices" (its ChatInfoLine,
// for another device of this account): the text in a field with a copy button, and its QR code.
// The text is built once when the screen is made; edits in the field change neither the copied
// text nor the code.
#pragma once

#include "model/chat_row.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace vesk {

class PageBar;
class QrCodeView;

class SharedTextScreen : public QWidget {
    Q_OBJECT
public:
    QString sharedText() const { return text_; }
    QrCodeView* qrCode() const { return qr_; }
    // Writes the screen's own text to the clipboard; "Copied" once the clipboard holds it.
    void copyText();

protected:
    struct Texts {
        const char* objectName;
        QString title;
        QString fieldLabel;
        QString explanation;
        int explanationLines;
        QString note;
    };
    SharedTextScreen(const QString& text, const Texts& texts, QWidget* parent);
    bool isChinese_;

private:
    QString text_;
    QLineEdit* field_;
    QToolButton* copy_;
    QrCodeView* qr_;
};

class InviteScreen : public SharedTextScreen {
    Q_OBJECT
public:
    explicit InviteScreen(const ChatRow& chat, QWidget* parent = nullptr);
};

class AddDevicesScreen : public SharedTextScreen {
    Q_OBJECT
public:
    explicit AddDevicesScreen(const ChatRow& chat, QWidget* parent = nullptr);
};

} // namespace vesk
