/*
 * Fills the home screen's tables of page factories and services with their real implementations.
 * Each page entry is a function that makes a page when called, so building the table creates no
 * widget. The avatar service can finish long after it was asked, so it follows the home state
 * through a guarded pointer.
 */
#include "home_pages.h"

#include "conversation/chat_pane.h"
#include "core/failure.h"
#include "home/chat_list_model.h"
#include "home/home_state.h"
#include "platform/url_launcher.h"
#include "screens/account/about_screen.h"
#include "screens/chats/chat_pages.h"
#include "screens/devices/add_chat_screen.h"
#include "screens/devices/chats_backup_screen.h"
#include "screens/meeting/meeting_screen.h"
#include "screens/members/members_screen.h"
#include "screens/search/message_search_screen.h"
#include "screens/settings/settings_screen.h"

#include <QPointer>

namespace vesk {

HomePages defaultHomePages() {
    HomePages pages;
    pages.chatPane = createChatPane;
    pages.createChat = createChatPage;
    pages.joinChat = joinChatPage;
    pages.editChat = editChatPage;
    pages.invite = invitePage;
    pages.addDevices = addDevicesPage;
    // A constructor can't be stored as a function, so these lambdas wrap it and return the page as
    // a plain QWidget.
    pages.addChat = [](const QString& token) -> QWidget* { return new AddChatScreen(token); };
    pages.chatsBackup = [](const QString& token) -> QWidget* { return new ChatsBackupScreen(token); };
    pages.about = [](const QString& token) -> QWidget* { return new AboutScreen(token); };
    pages.members = createMembersScreen;
    pages.settings = createSettingsScreen;
    pages.search = createSearchScreen;
    pages.meeting = createMeetingScreen;
    return pages;
}

namespace {

// Parameters are taken by value because the coroutine may resume after the caller's variables are
// gone. A home state already destroyed gives no avatar.
QCoro::Task<std::optional<LocalCopy>> avatarThrough(QPointer<HomeState> home, ChatRow chat) {
    if (!home)
        co_return std::nullopt;
    const MediaPlace place{home->dataDir(), home->token().value_or(QString()), home->context(), {}};
    // Checks home again, since it may have been destroyed while the avatar was on its way.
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
    services.openUrl = [](const QUrl& url) { openExternalUrl(url, UrlLauncher::Mode::ExternalApplication); };
    return services;
}

} // namespace vesk
