/*
 * Turns menu, drawer and chat-pane events into changes of the selection and the chat list. A page
 * action checks the token, the row and the factory it needs, builds the page, waits for it in
 * showPage and then applies its result. The selection is a ChatUUID in the home state, looked up
 * in the list when needed. This object may be destroyed while a page is open or the store is read,
 * so coroutines that use its members after such a wait hold a QPointer to it and stop when that is
 * null.
 */
#include "home_screen_state.h"

#include "screens/chats/join_chat_screen.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "home/chat_list_model.h"
#include "net/tls.h"
#include "store/queries.h"
#include "store/sql_row.h"
#include "sync/message_sync.h"
#include "ui/error_display.h"

#include <QUrlQuery>

namespace vesk {

namespace {

// An invalid QVariant means no result, as showPage returns when it cannot push. An empty string
// still counts as a result here, so addChatFromPage tests for that itself.
bool hasResult(const QVariant& result) {
    return result.isValid() && !result.isNull();
}

} // namespace

HomeScreenState::HomeScreenState(HomeState* home, HomePages pages, HomeServices services, QObject* parent)
    : QObject(parent), pages(std::move(pages)), services(std::move(services)), home_(home) {}

QString HomeScreenState::label(const char* english, const char* chinese) const {
    return QString::fromUtf8(home_->isChinese() ? chinese : english);
}

// The row comes from the list model, which can change during an await. Callers therefore use the
// pointer before they wait and copy what they need afterwards, as openEditChat does with the
// ChatUUID.
const ChatRow* HomeScreenState::selectedChatRow() const {
    const std::optional<QString>& selected = home_->selectedChatUuid();
    return selected ? home_->chats()->find(*selected) : nullptr;
}

bool HomeScreenState::isSelectedChat(const ChatRow& row) const {
    // An empty optional is unequal to every string, so no selection gives false without a test of
    // its own.
    return home_->selectedChatUuid() == row.chatUuid;
}

void HomeScreenState::selectChat(const ChatRow& row) {
    if (!home_->token())
        return;
    home_->setSelectedChatUuid(row.chatUuid);
}

void HomeScreenState::insertChatAtTop(ChatRow row) {
    home_->chats()->prepend(std::move(row));
}

void HomeScreenState::dropChatRow(const QString& chatUuid) {
    // The selection is cleared first, so that whoever hears of the removed row does not find it
    // still selected.
    if (home_->selectedChatUuid() == chatUuid)
        home_->setSelectedChatUuid(std::nullopt);
    // The chat is gone from the store, so every row of it goes.
    home_->chats()->remove(chatUuid);
}

void HomeScreenState::applyChatEdit(const QString& chatUuid, const QVariantMap& edited) {
    // A missing key reads as an invalid QVariant, and toString makes that an empty string. The map
    // must therefore be complete: one with only ChatName would blank Name and AvatarUUID as well.
    home_->chats()->update(chatUuid, [&](ChatRow& row) {
        row.chatName = edited.value(QStringLiteral("ChatName")).toString();
        row.chatAvatarUuid = edited.value(QStringLiteral("ChatAvatarUUID")).toString();
        row.localChatAvatar = optionalText(edited.value(QStringLiteral("LocalChatAvatar")));
        row.localChatAvatarBinary = optionalBytes(edited.value(QStringLiteral("LocalChatAvatarBinary")));
        row.name = edited.value(QStringLiteral("Name")).toString();
        row.avatarUuid = edited.value(QStringLiteral("AvatarUUID")).toString();
    });
}

void HomeScreenState::clearSelectedChat() {
    home_->setSelectedChatUuid(std::nullopt);
}

void HomeScreenState::forgetChatAvatar(const QString& chatUuid) {
    // The cache entry goes before the signal, so that a lookup started by a listener cannot find
    // the old avatar.
    home_->chatAvatarCache()->remove(chatUuid);
    emit chatAvatarForgotten(chatUuid);
}

void HomeScreenState::onChatUpdated(const QString& chatUuid, const ChatRow& edited) {
    // The avatar is forgotten before the row changes, so the repaint caused by the change does not
    // use the old picture. Going through chatEditMap limits the update to the six editable values;
    // the listed row keeps its other fields.
    forgetChatAvatar(chatUuid);
    applyChatEdit(chatUuid, chatEditMap(edited));
}

void HomeScreenState::onChatDeleted(const QString& chatUuid) {
    forgetChatAvatar(chatUuid);
    dropChatRow(chatUuid);
}

// The ChatUUID is taken by value because the pane's callback does not await this task, and a
// reference could dangle once the coroutine suspends.
QCoro::Task<void> HomeScreenState::onChatJoined(QString chatUuid) {
    co_await insertStoredChat(std::move(chatUuid));
}

QCoro::Task<void> HomeScreenState::openChatLink(QString chatAndKey, QString chatName) {
    // Made before the await: the factory's captures must not live inside the await expression.
    std::function<QWidget*(const QString&)> factory = [chatAndKey, chatName](const QString& token) {
        return createJoinChatScreen(token, chatAndKey, chatName, true);
    };
    // From here a link takes the same route as the Join Chat menu item, including the token check
    // and the insertion of the joined chat.
    co_await addChatFromPage(std::move(factory));
}

ChatPaneArgs HomeScreenState::chatPaneArgs(const ChatRow& row) {
    // The callbacks may be called after this object is gone, hence the QPointer. They carry their
    // own copy of the ChatUUID, so they keep acting on this chat even when another one is
    // selected.
    QPointer<HomeScreenState> self(this);
    const QString chatUuid = row.chatUuid;
    ChatPaneArgs args;
    args.token = home_->token().value_or(QString());
    args.chat = row;
    args.pipeline = home_->sync();
    args.chats = home_->chats();
    args.onChatUpdated = [self, chatUuid](const ChatRow& edited) {
        if (self)
            self->onChatUpdated(chatUuid, edited);
    };
    args.onChatDeleted = [self, chatUuid] {
        if (self)
            self->onChatDeleted(chatUuid);
    };
    // The returned task is dropped, yet the coroutine runs on to its end. A failure to read the
    // chat is caught and reported in insertStoredChat.
    args.onChatJoined = [self](const QString& joined) {
        if (self)
            self->onChatJoined(joined);
    };
    args.openChatLink = [self](const QString& chatAndKey, const QString& chatName) {
        if (self)
            self->openChatLink(chatAndKey, chatName);
    };
    // The flags are copied when the pane is built and do not follow later changes. That is why
    // openSettings clears the selection: choosing the chat again builds a pane with the new
    // values.
    args.markdownEnabled = home_->settings().markdown;
    args.originalImageEnabled = home_->settings().originalImage;
    args.inMeeting = false;
    return args;
}

QCoro::Task<QVariant> HomeScreenState::showPage(QWidget* page) {
    if (!page)
        co_return QVariant();
    // The page belongs to this function until it is pushed, so without a way to push it must be
    // deleted here.
    if (!pushPage) {
        delete page;
        co_return QVariant();
    }
    co_return co_await pushPage(page);
}

void HomeScreenState::reportFailure(std::exception_ptr error) {
    showErrorDialog(home_->context(), errorText(error), errorKind(error));
}

QCoro::Task<void> HomeScreenState::insertStoredChat(QString chatUuid) {
    QPointer<HomeScreenState> self(this);
    try {
        // A chat that the store does not have leaves the list as it is and reports nothing. Both
        // the normal path and the catch test self, since the wait can end either way after this
        // object is gone.
        std::optional<ChatRow> row = co_await findChat(chatUuid);
        if (self && row)
            insertChatAtTop(std::move(*row));
    } catch (...) {
        if (self)
            reportFailure(std::current_exception());
    }
}

QCoro::Task<void> HomeScreenState::addChatFromPage(std::function<QWidget*(const QString&)> factory) {
    if (!home_->token() || !factory)
        co_return;
    QPointer<HomeScreenState> self(this);
    // The token is read before the wait, when it is known to be present. The result is only the
    // ChatUUID of what the page stored, so the row itself is read from the store afterwards.
    const QVariant result = co_await showPage(factory(*home_->token()));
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
    if (!home_->token() || !row || !pages.search)
        co_return;
    co_await showPage(pages.search(*home_->token(), *row));
}

QCoro::Task<void> HomeScreenState::joinVideoChatFromHome() {
    const ChatRow* row = selectedChatRow();
    // Without a meeting page there is no meeting to announce.
    if (!row || !pages.meeting)
        co_return;
    QPointer<HomeScreenState> self(this);
    home_->sync()->announce(label("I joined the Video Chat", "我加入了视频聊天"));
    // The arguments are built while row is still fresh, before the wait for the meeting page. The
    // lines after the wait reach the sync through this object, so they need the self test first.
    ChatPaneArgs args = chatPaneArgs(*row);
    co_await showPage(pages.meeting(std::move(args)));
    if (!self)
        co_return;
    home_->sync()->announceConnected();
    home_->sync()->announce(label("I left the Video Chat", "我离开了视频聊天"));
}

QCoro::Task<void> HomeScreenState::openEditChat() {
    const ChatRow* selected = selectedChatRow();
    if (!home_->token() || !selected || !pages.editChat)
        co_return;
    QPointer<HomeScreenState> self(this);
    // Another chat may be selected by the time the page closes. The copied ChatUUID makes sure
    // that the result is applied to the chat that was edited.
    const QString chatUuid = selected->chatUuid;
    const QVariant result = co_await showPage(pages.editChat(*home_->token(), *selected));
    if (!self || !hasResult(result))
        co_return;
    // The type of the result decides: the string "deleted" removes the chat, a map updates its
    // row, and anything else changes nothing.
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
    if (!home_->token() || !row || !pages.members)
        co_return;
    co_await showPage(pages.members(*home_->token(), *row));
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
        // The page's own result is ignored and the settings are read back from the store. Any
        // value other than exactly "true" counts as off. The three values are locals, so one self
        // test after the last read is enough.
        const bool markdown = co_await getSetting(QStringLiteral("markdown")) == QStringLiteral("true");
        const bool originalImage =
            co_await getSetting(QStringLiteral("original_image")) == QStringLiteral("true");
        const bool notification =
            co_await getSetting(QStringLiteral("local notification")) == QStringLiteral("true");
        if (!self)
            co_return;
        home_->setSettings(HomeSettings{markdown, originalImage, notification});
        // The next chat pane is built with the new flags.
        clearSelectedChat();
    } catch (...) {
        if (self)
            reportFailure(std::current_exception());
    }
}

QCoro::Task<void> HomeScreenState::openChatsBackup() {
    if (!home_->token() || !pages.chatsBackup)
        co_return;
    QPointer<HomeScreenState> self(this);
    const QVariant result = co_await showPage(pages.chatsBackup(*home_->token()));
    if (!self || !hasResult(result))
        co_return;
    try {
        // The new list is loaded in full before it replaces the old one, so a failed read leaves
        // the shown chats as they were.
        QList<ChatRow> list = co_await loadChatList();
        if (!self)
            co_return;
        home_->chats()->assign(std::move(list));
    } catch (...) {
        if (self)
            reportFailure(std::current_exception());
    }
}

QCoro::Task<void> HomeScreenState::openAbout() {
    if (!pages.about)
        co_return;
    // This page opens without a token too, and then gets an empty string.
    co_await showPage(pages.about(home_->token().value_or(QString())));
}

QUrl HomeScreenState::productPageUrl() const {
    QUrl url = serviceUrl(appConfig().websiteHost, QStringLiteral("/vesk.html"), false);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("Token"), home_->token().value_or(QString()));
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
    // The local avatar keys are left out when the row has no value for them, and applyChatEdit
    // then clears them in the listed row. A row with neither gives a map of four keys.
    if (row.localChatAvatar)
        map.insert(QStringLiteral("LocalChatAvatar"), *row.localChatAvatar);
    if (row.localChatAvatarBinary)
        map.insert(QStringLiteral("LocalChatAvatarBinary"), *row.localChatAvatarBinary);
    map.insert(QStringLiteral("Name"), row.name);
    map.insert(QStringLiteral("AvatarUUID"), row.avatarUuid);
    return map;
}

} // namespace vesk
