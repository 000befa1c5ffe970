// The stored fields of one message as plain, selectable text: a label and a card per field, in the
// order its Kind lists them, all in one selection area.
#pragma once

#include "model/message_record.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

class QTextEdit;

namespace vesk {

// The (label, value) pairs of a message; numbers as plain integers, a missing value as "".
QList<QPair<QString, QString>> messageDetailPairs(const QString& chatUuid, const MessageRecord& message);

class MessageDetailsScreen : public QWidget {
    Q_OBJECT
public:
    MessageDetailsScreen(QString chatUuid, MessageRecord message, QWidget* parent = nullptr);

    bool isChinese = false;
    QTextEdit* textArea() const { return text_; }

private:
    QTextEdit* text_;
};

} // namespace vesk
