/*
 * Puts the message list above the composer and ties both to a ChatScreenState, which holds the
 * conversation's data. The constructor makes the state, the list and the composer in that order,
 * connects their signals and only then starts the load. The view reports taps by row; the hooks
 * turn a row into its record through the model and pass that on, and menu choices end in
 * runMessageAction. On destruction the composer's text goes to the state, which lives on to save
 * it. Code that can run later therefore reaches the screen and the state through QPointers and
 * tests them again after a wait.
 */
#include "chat_screen.h"

#include "composer/composer.h"
#include "conversation/media/media_content.h"
#include "conversation/messages/media_seam.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_view.h"
#include "conversation/messages/sender_lookup.h"
#include "core/clock.h"
#include "core/failure.h"
#include "core/platform.h"
#include "messages/message_tables.h"
#include "screens/media/image_preview_screen.h"
#include "screens/message/message_details_screen.h"
#include "screens/message/report_screens.h"
#include "screens/signin/link_opener.h"
#include "store/queries.h"
#include "transfer/media_lookups.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

// The services are copied into the screen before the rest moves into the state, because
// blockMember calls loadBlockedUsers from the screen's own copy.
ChatScreen::ChatScreen(ChatScreenParams params, ChatServices services, QWidget* parent)
    : QWidget(parent), services_(services) {
    setObjectName(QStringLiteral("chatScreen"));
    // The state outlives the widget until its teardown has saved the draft.
    state_ = new ChatScreenState(std::move(params), std::move(services));

    reviewMode = vesk::reviewMode();
    buildMessageList();
    // Needs the list first: the composer watches presses on the view's viewport to close its
    // panels.
    composer_ = new Composer(state_, this);
    composer_->hidePanelsOnPressIn(view_->viewport());
    quoteReply = [this](const MessageRecord& record) { composer_->quoteReply(record); };
    addToStickers = [this](const MessageRecord& record) { composer_->addToStickers(record); };
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(view_, 1);
    layout->addWidget(composer_);

    ChatScreenState* s = state_;
    connect(s, &ChatScreenState::changed, this, [this] {
        view_->setLoadingOlder(state_->history().loadingOlder);
        // The own messages' corners follow the chat's current row.
        view_->viewport()->update();
    });
    connect(s, &ChatScreenState::scrollToNewestRequested, view_, [this] { view_->scrollToNewest(); });
    // With afterFrame set the dialog waits for the next turn of the event loop, so an error raised
    // while the constructor is still running does not open over an unfinished screen.
    connect(s, &ChatScreenState::errorRaised, this, [this](const QString& text, bool afterFrame) {
        QPointer<ChatScreen> self(this);
        if (afterFrame)
            QTimer::singleShot(0, this, [self, text] {
                if (self)
                    showErrorDialog(self, text);
            });
        else
            showErrorDialog(this, text);
    });
    // The state is its own receiver here, so this connection survives the destructor, which cuts
    // only those that lead to the screen.
    connect(s, &ChatScreenState::tornDown, s, &QObject::deleteLater);
    // Both signals are needed: rows added to the list change the range, and with it the distance
    // to the newest end, even when the value stays put.
    connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { reportScroll(); });
    connect(view_->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { reportScroll(); });

    // Comes last because the load runs at once up to its first real wait, and a signal emitted on
    // the way would find no receiver before the connections above.
    state_->initChatScreen();
}

ChatScreen::~ChatScreen() {
    // The list's scroll bar reports while the rows are taken down below; none of it reaches the state,
    // and nothing of the state's reaches a half-destroyed screen.
    view_->verticalScrollBar()->disconnect(this);
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    if (state_) {
        // The text has to be in place before the dispose call, which takes its copy of
        // composerText at once. The composer is still alive here, as child widgets go only in
        // QWidget's destructor.
        state_->composerText = composer_->text();
        state_->disposeChatScreen();
    }
}

void ChatScreen::reportScroll() {
    if (!state_)
        return;
    // The list is drawn oldest at the top, so the newest end is the bottom: offset 0 there.
    const QScrollBar* bar = view_->verticalScrollBar();
    MessageHistory& history = state_->history();
    // With a maximum of 1000 and a value of 900 the offset is 100; scrolled fully down, the value
    // is 1000 and the offset 0.
    history.messageScroll = {true, double(bar->maximum() - bar->value()), double(bar->maximum())};
    history.onChatScroll();
}

// Builds the model, then the sender lookup, then the view that takes both, and last the media
// display and link services. It runs in the constructor before the load, so what the load fills in
// must be read when a callback runs, not captured here.
void ChatScreen::buildMessageList() {
    ChatScreenState* s = state_;
    model_ = new MessageListModel(&s->history(), &s->sender(), this);

    QPointer<ChatScreen> self(this);
    // Owned by the lookup's closure, so one set of caches serves all avatar lookups of this
    // screen.
    auto caches = std::make_shared<MediaCaches>();
    SenderLookup::Services lookups;
    lookups.latestMemberName = [](QString chatUuid, QString userUuid) {
        return latestMemberName(chatUuid, userUuid);
    };
    lookups.memberAvatar = [self, caches](QString userUuid) -> QCoro::Task<std::optional<LocalCopy>> {
        if (!self || !self->state_)
            co_return std::nullopt;
        MediaPlace place;
        place.dataDir = self->state_->dataDir;
        place.token = self->state_->params().token;
        place.context = self.data();
        // A copy, because the state replaces its row whenever the chat list reports a change,
        // which can happen while the lookup waits.
        const ChatRow chat = self->state_->chat;
        co_return co_await memberAvatar(caches, place, chat, userUuid);
    };
    senders_ = new SenderLookup(&s->history(), s->chat, std::move(lookups), this, this);
    connect(senders_, &SenderLookup::senderUpdated, model_, [this](const QString& userUuid) {
        // Without a known name the rows keep the one they show.
        if (const std::optional<QString> name = senders_->memberName(userUuid))
            model_->setSenderName(userUuid, *name);
    });

    view_ = new MessageView(model_, senders_, s->chat, this);
    MessageView::Hooks hooks;
    hooks.openMenu = [this](int row, QPoint at) { openMessageMenu(row, at); };
    hooks.linkTapped = [this](int, const markdown::Link& link) {
        tapLink(link.text, link.target, link.title);
    };
    hooks.resend = [this](int row) {
        // A row without a pending message gives null, so a tap there sends nothing.
        if (auto pending = model_->pending(row); pending && state_)
            state_->resendMessage(pending);
    };
    hooks.saveAttachment = [this](int row) {
        // The handler is looked up at the tap, since it is assigned further down and may be
        // replaced later through the public member.
        if (saveAttachment)
            saveAttachment(model_->record(row));
    };
    hooks.avatarTapped = [this](int row) {
        if (const std::optional<LocalCopy> copy = senders_->avatarCopy(model_->record(row).userUuid);
            copy && openAvatarPreview)
            openAvatarPreview(*copy);
    };
    view_->setHooks(std::move(hooks));

    // The media display: pictures, players, the previews and the file rows' save control.
    auto media = [self, s]() {
        // Put together anew on each call: dataDir is still unset when the list is built and
        // arrives only during the load.
        MediaPlace place;
        place.dataDir = s->dataDir;
        place.token = s->params().token;
        place.context = self.data();
        place.isChinese = s->isChinese;
        return place;
    };
    view_->setMediaContent(std::make_unique<MediaRowsContent>(std::move(media), s->chat, this));
    // Asks the view for its current content each time, so a display swapped in by setMediaContent
    // also gets the saves.
    saveAttachment = [this](const MessageRecord& record) { view_->mediaContent()->saveFile(record, this); };
    openAvatarPreview = [this](const LocalCopy& copy) {
        openImagePreview(this, copy, state_ && state_->isChinese);
    };

    linkTaps_.isChinese = s->isChinese;
    linkTaps_.findChat = [](QString chatUuid) { return findChat(chatUuid); };
    linkTaps_.openChatLink = [self](QString chatAndKey, QString chatName) {
        if (self && self->state_ && self->state_->params().openChatLink)
            self->state_->params().openChatLink(chatAndKey, chatName);
    };
    linkTaps_.sendMarkdown = [self](QString text) -> QCoro::Task<void> {
        if (!self || !self->state_)
            co_return;
        ChatScreenState* state = self->state_;
        co_await state->sendMessage(QStringLiteral("markdown"), text, std::nullopt);
    };
    // A screen or state that is gone counts as updating.
    linkTaps_.updating = [self] { return !self || !self->state_ || self->state_->updating; };
    linkTaps_.openUrl = [](QUrl url) { openExternalUrl(url, UrlLauncher::Mode::PlatformDefault); };
    linkTaps_.showError = [self](QString text) {
        if (self)
            showErrorDialog(self, text);
    };
}

void ChatScreen::setMediaContent(std::unique_ptr<MediaContent> media) {
    view_->setMediaContent(std::move(media));
}

// Once the state is gone the language and meeting flags fall back to false, while the review flag
// still comes from the screen.
QList<MessageMenuEntry> ChatScreen::menuEntries(int row) const {
    MessageMenuContext context;
    context.isChinese = state_ && state_->isChinese;
    context.inMeeting = state_ && state_->params().inMeeting;
    context.reviewMode = reviewMode;
    return messageMenuEntries(model_->record(row), context);
}

void ChatScreen::openMessageMenu(int row, QPoint globalPos) {
    if (row < 0 || row >= model_->rowCount())
        return;
    const QList<MessageMenuEntry> entries = menuEntries(row);
    if (entries.isEmpty())
        return;
    // The row may go while the menu is open: the action runs on the record as it was.
    const MessageRecord record = model_->record(row);
    QMenu* menu = buildMessageMenu(entries, this);
    // Each action carries its MessageAction as an int in its data, which is cast back here; an
    // entry built without it could not be told apart.
    connect(menu, &QMenu::triggered, this, [this, record](QAction* action) {
        runMessageAction(MessageAction(action->data().toInt()), record);
    });
    // popup returns at once, so the choice arrives later through the signal. The first entry is
    // made active afterwards so that the keyboard has a starting point.
    menu->popup(globalPos);
    if (!menu->actions().isEmpty())
        menu->setActiveAction(menu->actions().first());
}

void ChatScreen::runMessageAction(MessageAction action, const MessageRecord& record) {
    switch (action) {
    case MessageAction::QuoteReply:
        // A set handler decides everything itself, including what happens with markdown off; the
        // message below appears only when there is no handler.
        if (quoteReply)
            quoteReply(record);
        else if (state_ && !state_->params().markdownEnabled)
            showErrorDialog(this, state_->isChinese
                                      ? QString::fromUtf8("此功能需要开启 Markdown")
                                      : QStringLiteral("This feature requires Markdown enabled"));
        break;
    case MessageAction::Copy:
        copyMessageText(record);
        break;
    case MessageAction::AddToStickers:
        if (addToStickers)
            addToStickers(record);
        break;
    case MessageAction::Details:
        // The returned task is dropped here and in the two cases below; the coroutine runs on by
        // itself, so its errors do not reach this function.
        openMessageDetails(record);
        break;
    case MessageAction::Report:
        openReport(record);
        break;
    case MessageAction::Block:
        blockMember(record);
        break;
    }
}

QCoro::Task<void> ChatScreen::tapLink(QString text, QString target, QString title) {
    // The copy lives in the coroutine's frame, so the callbacks stay valid if the screen is
    // deleted during the wait.
    const LinkTapServices services = linkTaps_;
    co_await onLinkTap(services, std::move(text), std::move(target), std::move(title));
}

void ChatScreen::copyMessageText(const MessageRecord& record) {
    // A record without text puts an empty string on the clipboard.
    QGuiApplication::clipboard()->setText(record.text.value_or(QString()));
    showSnackMessage(this,
                     state_ && state_->isChinese ? QString::fromUtf8("已复制") : QStringLiteral("Copied"));
}

// The record is taken by value, as it must outlast the caller's reference once the coroutine
// waits. Without a navigator or a state nothing opens.
QCoro::Task<void> ChatScreen::openMessageDetails(MessageRecord record) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator || !state_)
        co_return;
    co_await navigator->push(new MessageDetailsScreen(state_->chat.chatUuid, std::move(record)));
}

QCoro::Task<void> ChatScreen::openReport(MessageRecord record) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    co_await navigator->push(new ReportScreen(std::move(record)));
}

// Refuses the user's own messages, lets the block screen do the blocking, then reads the blocked
// list back and drops those senders' rows from the history.
QCoro::Task<void> ChatScreen::blockMember(MessageRecord record) {
    QPointer<ChatScreen> self(this);
    if (!state_)
        co_return;
    if (record.userUuid == state_->chat.userUuid) {
        showErrorDialog(this, QStringLiteral("You cannot block yourself"));
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator)
        co_return;
    const QVariant result = co_await navigator->push(new BlockScreen(state_->chat, record, blockStore));
    // Test self first, since state_ is a member and may be read only while the screen exists. A
    // result that does not convert to true means nothing was blocked, and the list stays as it is.
    if (!self || !state_ || !result.toBool())
        co_return;
    try {
        const QString chatUuid = state_->chat.chatUuid;
        // The whole list is read again instead of adding this one sender, so members blocked
        // earlier are filtered out as well.
        const QStringList blocked = co_await callService(services_.loadBlockedUsers, chatUuid);
        if (!self || !state_)
            co_return;
        filterBlockedSenders(state_->history(), blocked);
    } catch (...) {
        if (self)
            showErrorDialog(self, errorText(std::current_exception()));
    }
}

void filterBlockedSenders(MessageHistory& history, const QStringList& blocked) {
    const qsizetype before = history.messages.size();
    history.messages.removeIf([&](const MessageRecord& r) { return blocked.contains(r.userUuid); });
    // Signals only if a record went, so a second call with the same list causes no redraw.
    if (history.messages.size() != before)
        emit history.changed();
}

} // namespace vesk
