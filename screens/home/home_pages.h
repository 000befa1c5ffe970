// What the home screen opens and calls on: the pages of its menus and drawer, the chat pane, and the
// engine operations behind the chat list. A default-made value holds what exists in this build; a
// page whose factory is empty is not offered beyond its label, and tests replace any of them.
#pragma once

#include "conversation/chat_screen_params.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "model/chat_row.h"
#include "model/message_record.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <optional>
#include <qcorotask.h>

namespace vesk {

class HomeState;

// The values a chat pane (and the meeting page of a chat) is built with.
using ChatPaneArgs = ChatScreenParams;

// Each factory builds a page for the navigator; the page pops with its result.
struct HomePages {
    // Results: a ChatUUID whose row the page stored, or nothing.
    std::function<QWidget*(const QString& token)> createChat;
    std::function<QWidget*(const QString& token)> addChat;
    std::function<QWidget*(const QString& token)> joinChat;
    // Result ignored.
    std::function<QWidget*(const QString& token, const ChatRow& chat)> search;
    // Result: "deleted", a map of the edited chat's keys, or nothing.
    std::function<QWidget*(const QString& token, const ChatRow& chat)> editChat;
    std::function<QWidget*(const ChatRow& chat)> addDevices;
    std::function<QWidget*(const QString& token, const ChatRow& chat)> members;
    std::function<QWidget*(const ChatRow& chat)> invite;
    std::function<QWidget*(ChatPaneArgs args)> meeting;
    std::function<QWidget*()> settings;
    // Result: anything but nothing means the chats were restored and the list is reloaded.
    std::function<QWidget*(const QString& token)> chatsBackup;
    std::function<QWidget*(const QString& token)> about;
    // The conversation of one chat, shown beside the list.
    std::function<QWidget*(ChatPaneArgs args)> chatPane;
};

struct HomeServices {
    // The chat's avatar, or nothing (pending lookups show the letter; failures report themselves).
    std::function<QCoro::Task<std::optional<LocalCopy>>(ChatRow chat)> chatAvatar;
    std::function<void(const QUrl& url)> openUrl;

    // The engine's operations for the home state.
    static HomeServices engineDefaults(HomeState* home);
};

HomePages defaultHomePages();

} // namespace vesk
