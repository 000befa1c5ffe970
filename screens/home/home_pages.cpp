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

QCoro::Task<std::optional<LocalCopy>> avatarThrough(QPointer<HomeState> home, ChatRow chat) {
    if (!home)
        co_return std::nullopt;
    co_return co_await chatAvatar(*home, std::move(chat));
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
