// What a conversation screen is built with, by the home screen's pane or a meeting's chat sheet.
#pragma once

#include "model/chat_row.h"
#include "model/message_record.h"

#include <functional>
#include <qcorotask.h>
#include <QObject>
#include <QString>

namespace vesk {

struct ChatScreenParams {
    bool updating = false;
    QString token;
    ChatRow chat;
    QObject* homeEvents = nullptr; // emits homeEvent(const vesk::HomeEvent&)
    std::function<QCoro::Task<void>(MessageRecord)> send;
    std::function<void(const MessageRecord&)> onChatMessage;
    std::function<void(const ChatRow&)> onChatUpdated;
    std::function<void()> onChatDeleted;
    std::function<void(const QString&)> onChatJoined;
    bool markdownEnabled = false;
    bool originalImageEnabled = false;
    bool inMeeting = false;
};

} // namespace vesk
