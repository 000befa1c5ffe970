// What a tap on a link inside a markdown message does: chat links open the join screen, command
// links are sent back into the chat, web and mail addresses go to the system's opener; anything
// else from another member (file:, unknown schemes) is ignored.
#pragma once

#include "model/chat_row.h"

#include <functional>
#include <optional>
#include <qcorotask.h>
#include <QString>
#include <QUrl>

namespace vesk {

struct LinkTapServices {
    std::function<QCoro::Task<std::optional<ChatRow>>(QString chatUuid)> findChat;
    // The join screen, prefilled with a ChatAndKey text and the proposed ChatName.
    std::function<void(QString chatAndKey, QString chatName)> openChatLink;
    std::function<QCoro::Task<void>(QString markdownText)> sendMarkdown;
    std::function<bool()> updating;
    std::function<void(QUrl url)> openUrl;
    // The error dialog with a bare text.
    std::function<void(QString text)> showError;
    bool isChinese = false;
};

// The markdown link that a command link is sent back as; the title cannot break out of it.
QString commandLinkText(const QString& title, const QString& target);

QCoro::Task<void> onLinkTap(LinkTapServices services, QString text, QString target, QString title);

} // namespace vesk
