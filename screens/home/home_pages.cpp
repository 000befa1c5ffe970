#include "home_pages.h"

#include "conversation/chat_pane.h"
#include "core/failure.h"
#include "home/chat_list_model.h"
#include "home/home_state.h"
#include "screens/meeting/meeting_screen.h"

#include <QDesktopServices>
#include <QPointer>

namespace vesk {

HomePages defaultHomePages() {
    HomePages pages;
    pages.chatPane = [](ChatPaneArgs args) {
        prepareMeetingMediaSoon();
        return createChatPane(std::move(args));
    };
    pages.meeting = createMeetingScreen;
    return pages;
}

namespace {

QCoro::Task<std::optional<LocalCopy>> avatarThrough(QPointer<HomeState> home, ChatRow chat) {
    if (!home)
        co_return std::nullopt;
    const MediaPlace place{home->dataDir(), home->token().value_or(QString()), home->context(), {}};
    auto onStored = [home](const QString& chatUuid, const QString& localName) {
        if (home)
            home->chats()->update(chatUuid, [&](ChatRow& listed) { listed.localChatAvatar = localName; });
    };
    co_return co_await chatAvatar(place, home->chatAvatarCache(), std::move(chat), onStored);
}

} // namespace

HomeServices HomeServices::engineDefaults(HomeState* home) {
    HomeServices services;
    services.chatAvatar = [home = QPointer<HomeState>(home)](ChatRow chat) {
        return avatarThrough(home, std::move(chat));
    };
    services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}

} // namespace vesk
