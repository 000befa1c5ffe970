// The message menu of a row: its entries in order, each shown only when its condition holds.
#pragma once

#include "model/message_record.h"

#include <QList>
#include <QString>

class QMenu;
class QWidget;

namespace vesk {

enum class MessageAction { QuoteReply, Copy, AddToStickers, Details, Report, Block };

struct MessageMenuEntry {
    MessageAction action;
    QString label;
};

struct MessageMenuContext {
    bool isChinese = false;
    bool inMeeting = false;
    bool reviewMode = false;
    bool onWeb = false;
};

QList<MessageMenuEntry> messageMenuEntries(const MessageRecord& record, const MessageMenuContext& context);

// A popup menu of the entries; each item carries its MessageAction as data.
QMenu* buildMessageMenu(const QList<MessageMenuEntry>& entries, QWidget* parent);

} // namespace vesk
