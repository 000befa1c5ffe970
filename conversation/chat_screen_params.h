// What a conversation screen is built with, by the home screen's pane or a meeting's chat sheet.
#pragma once

#include "home/chat_list_model.h"
#include "model/chat_row.h"
#include "sync/message_pipeline.h"

#include <functional>
#include <QPointer>
#include <QString>

namespace vesk {

struct ChatScreenParams {
    QString token;
    // The row when the screen was built; the live row comes from `chats` under its ChatUUID.
    ChatRow chat;
    QPointer<MessagePipeline> pipeline;
    QPointer<ChatListModel> chats;
    std::function<void(const ChatRow&)> onChatUpdated;
    std::function<void()> onChatDeleted;
    std::function<void(const QString&)> onChatJoined;
    // A chat link of a message for a chat not on this device: the join screen, prefilled with the
    // link's ChatAndKey text and its proposed ChatName.
    std::function<void(const QString& chatAndKey, const QString& chatName)> openChatLink;
    bool markdownEnabled = false;
    bool originalImageEnabled = false;
    bool inMeeting = false;
};

} // namespace vesk
