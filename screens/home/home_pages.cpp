#include "home_pages.h"

#include "conversation/chat_pane.h"
#include "core/failure.h"
#include "home/home_state.h"

#include <QDesktopServices>
#include <QPointer>

namespace vesk {

HomePages defaultHomePages() {
    HomePages pages;
    pages.chatPane = createChatPane;
    return pages;
}

namespace {

QCoro::Task<void> sendThrough(QPointer<HomeState> home, ChatRow chat, MessageRecord record) {
    if (!home)
        throw Failure(QStringLiteral("The chat list has closed"));
    co_await home->sendFrame(std::move(chat), std::move(record));
}

QCoro::Task<std::optional<LocalCopy>> avatarThrough(QPointer<HomeState> home, ChatRow chat) {
    if (!home)
        co_return std::nullopt;
    const MediaPlace place{home->dataDir, home->token.value_or(QString()), home->context, {}};
    // The lookup sees the home's entry of this chat; what it finds goes back into the home's cache.
    const QString chatUuid = chat.chatUuid;
    auto cache = std::make_shared<ChatAvatarCache>();
    if (const auto cached = home->chatAvatarCache.constFind(chatUuid);
        cached != home->chatAvatarCache.constEnd())
        cache->insert(chatUuid, *cached);
    auto onStored = [home](const QString& storedChat, const QString& localName) {
        if (!home)
            return;
        for (ChatRow& listed : home->chatList)
            if (listed.chatUuid == storedChat)
                listed.localChatAvatar = localName;
    };
    std::optional<LocalCopy> copy = co_await chatAvatar(place, cache, std::move(chat), onStored);
    if (home && cache->contains(chatUuid) && !home->chatAvatarCache.contains(chatUuid))
        home->chatAvatarCache.insert(chatUuid, cache->value(chatUuid));
    co_return copy;
}

} // namespace

HomeServices HomeServices::engineDefaults(HomeState* home) {
    HomeServices services;
    services.sendFrame = [home = QPointer<HomeState>(home)](ChatRow chat, MessageRecord record) {
        return sendThrough(home, std::move(chat), std::move(record));
    };
    services.chatAvatar = [home = QPointer<HomeState>(home)](ChatRow chat) {
        return avatarThrough(home, std::move(chat));
    };
    services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}

} // namespace vesk
