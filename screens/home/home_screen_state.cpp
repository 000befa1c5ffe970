#include "home_screen_state.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "net/tls.h"
#include "store/queries.h"
#include "store/sql_values.h"
#include "ui/error_display.h"

#include <QUrlQuery>

namespace vesk {

namespace {

bool hasResult(const QVariant& result) {
    return result.isValid() && !result.isNull();
}

int indexOfChat(const QList<ChatRow>& list, const QString& chatUuid) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).chatUuid == chatUuid)
            return int(i);
    return -1;
}

// The pane's send: sendFrame for the chat's current row, or for the row the pane was built with
// once the chat has left the list.
QCoro::Task<void> sendForChat(QPointer<HomeScreenState> self, ChatRow snapshot, MessageRecord record) {
    if (!self || !self->services.sendFrame)
        throw Failure(QStringLiteral("Sending is not available"));
    ChatRow chat = snapshot;
    const int index = indexOfChat(self->home()->chatList, snapshot.chatUuid);
    if (index >= 0)
        chat = self->home()->chatList.at(index);
    co_await self->services.sendFrame(std::move(chat), std::move(record));
}

} // namespace

HomeScreenState::HomeScreenState(HomeState* home, HomePages pages, HomeServices services, QObject* parent)
    : QObject(parent), pages(std::move(pages)), services(std::move(services)), home_(home) {}

QString HomeScreenState::label(const char* english, const char* chinese) const {
    return QString::fromUtf8(home_->isChinese ? chinese : english);
}

const ChatRow* HomeScreenState::selectedChatRow() const {
    if (!home_->selectedChatUuid)
        return nullptr;
    const int index = indexOfChat(home_->chatList, *home_->selectedChatUuid);
    return index >= 0 ? &home_->chatList.at(index) : nullptr;
}

bool HomeScreenState::isSelectedChat(const ChatRow& row) const {
    return home_->selectedChatUuid && *home_->selectedChatUuid == row.chatUuid;
}

void HomeScreenState::selectChat(const ChatRow& row) {
    if (!home_->token)
        return;
    if (isSelectedChat(row))
        return;
    home_->selectedChatUuid = row.chatUuid;
    home_->stateUpdated();
}

void HomeScreenState::insertChatAtTop(ChatRow row) {
    home_->chatList.prepend(std::move(row));
    home_->stateUpdated();
}

void HomeScreenState::dropChatRow(const QString& chatUuid) {
    if (home_->selectedChatUuid == chatUuid)
        home_->selectedChatUuid.reset();
    // The chat is gone from the store, so every row of it goes.
    home_->chatList.removeIf([&](const ChatRow& row) { return row.chatUuid == chatUuid; });
    home_->stateUpdated();
}

void HomeScreenState::applyChatEdit(const QString& chatUuid, const QVariantMap& edited) {
    for (ChatRow& row : home_->chatList) {
        if (row.chatUuid != chatUuid)
            continue;
        row.chatName = edited.value(QStringLiteral("ChatName")).toString();
        row.chatAvatarUuid = edited.value(QStringLiteral("ChatAvatarUUID")).toString();
        row.localChatAvatar = optionalText(edited.value(QStringLiteral("LocalChatAvatar")));
        row.localChatAvatarBinary = optionalBytes(edited.value(QStringLiteral("LocalChatAvatarBinary")));
        row.name = edited.value(QStringLiteral("Name")).toString();
        row.avatarUuid = edited.value(QStringLiteral("AvatarUUID")).toString();
    }
    home_->stateUpdated();
}

void HomeScreenState::updateChatPreview(const QString& chatUuid, const MessageRecord& record) {
    const int index = indexOfChat(home_->chatList, chatUuid);
    // A chat that has left the list is not put back by a late message.
    if (index < 0)
        return;
    home_->updateChatPreview(index, record);
    home_->stateUpdated();
}

void HomeScreenState::clearSelectedChat() {
    home_->selectedChatUuid.reset();
    home_->stateUpdated();
}

void HomeScreenState::forgetChatAvatar(const QString& chatUuid) {
    home_->chatAvatarCache.remove(chatUuid);
    emit chatAvatarForgotten(chatUuid);
}

void HomeScreenState::onChatMessage(const QString& chatUuid, const MessageRecord& record) {
    updateChatPreview(chatUuid, record);
}

void HomeScreenState::onChatUpdated(const QString& chatUuid, const ChatRow& edited) {
    forgetChatAvatar(chatUuid);
    applyChatEdit(chatUuid, chatEditMap(edited));
}

void HomeScreenState::onChatDeleted(const QString& chatUuid) {
    forgetChatAvatar(chatUuid);
    dropChatRow(chatUuid);
}

QCoro::Task<void> HomeScreenState::onChatJoined(QString chatUuid) {
    co_await insertStoredChat(std::move(chatUuid));
}

ChatPaneArgs HomeScreenState::chatPaneArgs(const ChatRow& row) {
    QPointer<HomeScreenState> self(this);
    const QString chatUuid = row.chatUuid;
    ChatPaneArgs args;
    args.updating = home_->updating;
    args.token = home_->token.value_or(QString());
    args.chat = row;
    args.homeEvents = home_;
    args.send = [self, row](MessageRecord record) { return sendForChat(self, row, std::move(record)); };
    args.onChatMessage = [self, chatUuid](const MessageRecord& record) {
        if (self)
            self->onChatMessage(chatUuid, record);
    };
    args.onChatUpdated = [self, chatUuid](const ChatRow& edited) {
        if (self)
            self->onChatUpdated(chatUuid, edited);
    };
    args.onChatDeleted = [self, chatUuid] {
        if (self)
            self->onChatDeleted(chatUuid);
    };
    args.onChatJoined = [self](const QString& joined) {
        if (self)
            self->onChatJoined(joined);
    };
    args.markdownEnabled = home_->markdownEnabled;
    args.originalImageEnabled = home_->originalImageEnabled;
    args.inMeeting = false;
    return args;
}

QCoro::Task<QVariant> HomeScreenState::showPage(QWidget* page) {
    if (!page)
        co_return QVariant();
    if (!pushPage) {
        delete page;
        co_return QVariant();
    }
    co_return co_await pushPage(page);
}

void HomeScreenState::reportFailure(std::exception_ptr error) {
    showErrorDialog(home_->context, errorText(error), errorKind(error));
}

QCoro::Task<void> HomeScreenState::insertStoredChat(QString chatUuid) {
    QPointer<HomeScreenState> self(this);
    try {
        std::optional<ChatRow> row = co_await findChat(chatUuid);
        if (self && row)
            insertChatAtTop(std::move(*row));
    } catch (...) {
        if (self)
            reportFailure(std::current_exception());
    }
}

QCoro::Task<void> HomeScreenState::addChatFromPage(std::function<QWidget*(const QString&)> factory) {
    if (!home_->token || !factory)
        co_return;
    QPointer<HomeScreenState> self(this);
    const QVariant result = co_await showPage(factory(*home_->token));
    if (!self || !hasResult(result) || result.toString().isEmpty())
        co_return;
    co_await insertStoredChat(result.toString());
}

QCoro::Task<void> HomeScreenState::openCreateChat() {
    co_await addChatFromPage(pages.createChat);
}

QCoro::Task<void> HomeScreenState::openAddChat() {
    co_await addChatFromPage(pages.addChat);
}

QCoro::Task<void> HomeScreenState::openJoinChat() {
    co_await addChatFromPage(pages.joinChat);
}

QCoro::Task<void> HomeScreenState::openSearch() {
    const ChatRow* row = selectedChatRow();
    if (!home_->token || !row || !pages.search)
        co_return;
    co_await showPage(pages.search(*home_->token, *row));
}

QCoro::Task<void> HomeScreenState::joinVideoChatFromHome() {
    const ChatRow* row = selectedChatRow();
    // Without a meeting page there is no meeting to announce.
    if (!row || !pages.meeting)
        co_return;
    QPointer<HomeScreenState> self(this);
    HomeEvent joined;
    joined.type = HomeEvent::Type::Text;
    joined.text = label("I joined the Video Chat", "我加入了视频聊天");
    home_->publishHomeEvent(joined);
    ChatPaneArgs args = chatPaneArgs(*row);
    co_await showPage(pages.meeting(std::move(args)));
    if (!self)
        co_return;
    if (!home_->updating) {
        HomeEvent reload;
        reload.type = HomeEvent::Type::Updating;
        reload.updating = false;
        home_->publishHomeEvent(reload);
    }
    HomeEvent left;
    left.type = HomeEvent::Type::Text;
    left.text = label("I left the Video Chat", "我离开了视频聊天");
    home_->publishHomeEvent(left);
}

QCoro::Task<void> HomeScreenState::openEditChat() {
    const ChatRow* selected = selectedChatRow();
    if (!home_->token || !selected || !pages.editChat)
        co_return;
    QPointer<HomeScreenState> self(this);
    const QString chatUuid = selected->chatUuid;
    const QVariant result = co_await showPage(pages.editChat(*home_->token, *selected));
    if (!self || !hasResult(result))
        co_return;
    if (result.typeId() == QMetaType::QString && result.toString() == u"deleted") {
        forgetChatAvatar(chatUuid);
        dropChatRow(chatUuid);
    } else if (result.typeId() == QMetaType::QVariantMap) {
        forgetChatAvatar(chatUuid);
        applyChatEdit(chatUuid, result.toMap());
    }
}

QCoro::Task<void> HomeScreenState::openAddDevices() {
    const ChatRow* row = selectedChatRow();
    if (!row || !pages.addDevices)
        co_return;
    co_await showPage(pages.addDevices(*row));
}

QCoro::Task<void> HomeScreenState::openMembers() {
    const ChatRow* row = selectedChatRow();
    if (!home_->token || !row || !pages.members)
        co_return;
    co_await showPage(pages.members(*home_->token, *row));
}

QCoro::Task<void> HomeScreenState::openInvite() {
    const ChatRow* row = selectedChatRow();
    if (!row || !pages.invite)
        co_return;
    co_await showPage(pages.invite(*row));
}

QCoro::Task<void> HomeScreenState::openSettings() {
    if (!pages.settings)
        co_return;
    QPointer<HomeScreenState> self(this);
    co_await showPage(pages.settings());
    if (!self)
        co_return;
    try {
        const bool markdown = co_await getSetting(QStringLiteral("markdown")) == QStringLiteral("true");
        const bool originalImage =
            co_await getSetting(QStringLiteral("original_image")) == QStringLiteral("true");
        const bool notification =
            co_await getSetting(QStringLiteral("local notification")) == QStringLiteral("true");
        if (!self)
            co_return;
        home_->markdownEnabled = markdown;
        home_->originalImageEnabled = originalImage;
        home_->localNotificationEnabled = notification;
        // The next chat pane is built with the new flags.
        clearSelectedChat();
    } catch (...) {
        if (self)
            reportFailure(std::current_exception());
    }
}

QCoro::Task<void> HomeScreenState::openChatsBackup() {
    if (!home_->token || !pages.chatsBackup)
        co_return;
    QPointer<HomeScreenState> self(this);
    const QVariant result = co_await showPage(pages.chatsBackup(*home_->token));
    if (!self || !hasResult(result))
        co_return;
    try {
        QList<ChatRow> list = co_await loadChatList();
        if (!self)
            co_return;
        home_->chatList = std::move(list);
        home_->stateUpdated();
    } catch (...) {
        if (self)
            reportFailure(std::current_exception());
    }
}

QCoro::Task<void> HomeScreenState::openAbout() {
    if (!pages.about)
        co_return;
    co_await showPage(pages.about(home_->token.value_or(QString())));
}

QUrl HomeScreenState::productPageUrl() const {
    QUrl url = serviceUrl(appConfig().websiteHost, QStringLiteral("/vesk.html"), false);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("Token"), home_->token.value_or(QString()));
    url.setQuery(query);
    return url;
}

void HomeScreenState::openProductPage() {
    if (services.openUrl)
        services.openUrl(productPageUrl());
}

QVariantMap HomeScreenState::chatEditMap(const ChatRow& row) {
    QVariantMap map;
    map.insert(QStringLiteral("ChatName"), row.chatName);
    map.insert(QStringLiteral("ChatAvatarUUID"), row.chatAvatarUuid);
    if (row.localChatAvatar)
        map.insert(QStringLiteral("LocalChatAvatar"), *row.localChatAvatar);
    if (row.localChatAvatarBinary)
        map.insert(QStringLiteral("LocalChatAvatarBinary"), *row.localChatAvatarBinary);
    map.insert(QStringLiteral("Name"), row.name);
    map.insert(QStringLiteral("AvatarUUID"), row.avatarUuid);
    return map;
}

} // namespace vesk
