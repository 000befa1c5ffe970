/*
 * Runs a conversation from load to teardown without touching a widget; the screen learns of
 * changes through signals. The constructor builds the history and the sender and forwards what
 * they report. initChatScreen starts the load, which subscribes to the pipeline and the chat list
 * midway, so that arriving messages meet a history already prepared for them. disposeChatScreen
 * ends it: the subscriptions are cut, the draft is saved, the quit barrier is released and
 * tornDown is emitted. The longer coroutines keep a QPointer to the state and stop when it is gone
 * after a wait.
 */
#include "chat_screen_state.h"

#include "core/failure.h"
#include "core/platform.h"
#include "core/quit_barrier.h"

#include <QTimer>

#include <utility>

namespace vesk {

ChatScreenState::ChatScreenState(ChatScreenParams params, ChatServices services, QObject* parent)
    : QObject(parent), params_(std::move(params)), services_(std::move(services)),
      pipeline_(params_.pipeline) {
    isChinese = isChineseLocale();
    // Must be set before the sender is built from it two lines down.
    chat = params_.chat;
    history_ = new MessageHistory(params_.chat.chatUuid, services_, pipeline_, this);
    sender_ = new MessageSender(chat, params_.token, services_, pipeline_, this);
    connect(history_, &MessageHistory::changed, this, &ChatScreenState::changed);
    connect(sender_, &MessageSender::changed, this, &ChatScreenState::changed);
    connect(history_, &MessageHistory::newestArrived, this, &ChatScreenState::scheduleScrollToNewest);
    connect(sender_, &MessageSender::shownAtNewest, this, &ChatScreenState::scheduleScrollToNewest);
    connect(history_, &MessageHistory::olderPageFailed, this,
            [this](const QString& text) { emit errorRaised(text, false); });
    // The composer is emptied when the sender has queued the text, not when sending is asked for,
    // so a send that is turned away leaves the text in place.
    connect(sender_, &MessageSender::textQueued, this, [this] {
        composerText.clear();
        emit composerCleared();
    });
}

ChatScreenState::~ChatScreenState() {
    for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_))
        QObject::disconnect(subscription);
}

// Call once, after connecting to the signals; the hold taken here is given back at the end of
// chatScreenTeardown.
void ChatScreenState::initChatScreen() {
    // Until the teardown has saved the draft, the program does not end.
    QuitBarrier::instance().hold(this);
    loadChatScreen();
}

void ChatScreenState::subscribe() {
    // The state outlives its widget until the teardown, and the pipeline's owner may go first.
    if (disposed_)
        return;
    if (pipeline_) {
        MessagePipeline* pipeline = pipeline_;
        // The connections are kept in a list because the teardown has to cut them while both ends
        // may still be alive.
        subscriptions_ << connect(pipeline, &MessagePipeline::received, history_,
                                  &MessageHistory::onReceived);
        subscriptions_ << connect(pipeline, &MessagePipeline::echoed, this, &ChatScreenState::onEchoed);
        subscriptions_ << connect(pipeline, &MessagePipeline::updatingChanged, this,
                                  [this](bool updating) { onUpdatingChanged(updating); });
        subscriptions_ << connect(pipeline, &MessagePipeline::announced, this,
                                  [this](const QString& text) { onAnnounced(text); });
    }
    if (params_.chats)
        subscriptions_ << connect(params_.chats, &ChatListModel::chatChanged, this,
                                  [this](const ChatRow& row) {
                                      // The model reports changes of other chats too.
                                      if (row.chatUuid != chat.chatUuid)
                                          return;
                                      chat = row;
                                      stateUpdated();
                                  });
}

// Loads the live row, the data directory, the draft, the first page and the stickers in that
// order. The stickers have a try block of their own, so they still load when an earlier step
// fails, and firstLoadFinished follows in either case.
QCoro::Task<void> ChatScreenState::loadChatScreen() {
    QPointer<ChatScreenState> self(this);
    try {
        updating = pipeline_ && pipeline_->updating();
        if (params_.chats)
            if (const ChatRow* current = params_.chats->find(chat.chatUuid))
                chat = *current;
        stateUpdated();
        const QString dir = co_await callService(services_.appDataDir);
        if (!self)
            co_return;
        dataDir = dir;
        const std::optional<QString> draft = co_await callService(services_.loadDraft, chat.chatUuid);
        if (!self)
            co_return;
        if (draft) {
            composerText = *draft;
            stateUpdated();
        }
        // The first page starts queueing what arrives before anything can arrive.
        QCoro::Task<void> firstPage = history_->loadFirstPage();
        // A task runs from the moment it is called, so the first page has already reached its
        // first wait here. Awaiting it before subscribing would lose the messages that arrive
        // during the load.
        subscribe();
        co_await std::move(firstPage);
        if (!self)
            co_return;
    } catch (...) {
        if (self)
            emit errorRaised(errorText(std::current_exception()), true);
    }
    if (!self)
        co_return;
    try {
        const SqlRows loaded = co_await callService(services_.loadStickers);
        if (!self)
            co_return;
        stickers.append(loaded);
        stateUpdated();
    } catch (...) {
        if (self)
            emit errorRaised(errorText(std::current_exception()), true);
    }
    if (self)
        emit firstLoadFinished();
}

QCoro::Task<void> ChatScreenState::onUpdatingChanged(bool nowUpdating) {
    updating = nowUpdating;
    stateUpdated();
    // Only the end of an update reads the history again; its start just sets the flag, which holds
    // back sending from the composer and resending.
    if (!nowUpdating)
        co_await history_->reload();
}

QCoro::Task<void> ChatScreenState::onAnnounced(QString text) {
    // Sent also while updating; a failure is not shown.
    try {
        // The kind is plain text even when markdown is enabled for the composer.
        co_await sender_->sendMessage(QStringLiteral("text"), text, std::nullopt);
    } catch (...) {
    }
}

void ChatScreenState::onEchoed(const MessageRecord& stored) {
    // An echo the sender does not confirm gives no value and is left out. What goes into the
    // history is the record confirm returns, not the one that came in.
    if (const std::optional<MessageRecord> confirmed = sender_->confirm(stored))
        history_->insertIncomingMessage(*confirmed);
}

void ChatScreenState::scheduleScrollToNewest() {
    // Each call starts its own timer, and a timer still pending is dropped with the state.
    QTimer::singleShot(ScrollDelay, this, [this] { scrollToNewest(); });
}

void ChatScreenState::disposeChatScreen() {
    if (disposed_)
        return;
    // Set at once, before the timer fires, so a load still under way no longer subscribes.
    disposed_ = true;
    const QString text = composerText;
    QTimer::singleShot(0, this, [this, text] {
        // Puts back the text taken at the call, since a draft load finishing in between would have
        // overwritten composerText.
        composerText = text;
        chatScreenTeardown();
    });
}

QCoro::Task<void> ChatScreenState::chatScreenTeardown() {
    QPointer<ChatScreenState> self(this);
    for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_))
        QObject::disconnect(subscription);
    subscriptions_.clear();
    sender_->stopTimers();
    const QString chatUuid = chat.chatUuid;
    // Text of blanks alone is saved as an empty draft.
    const QString draft = composerText.trimmed();
    try {
        co_await callService(services_.saveDraft, chatUuid, draft);
    } catch (...) {
        // A failed save is reported but does not end the teardown; otherwise the barrier would
        // stay held and tornDown, which gets the state deleted, would not come.
        if (self)
            emit errorRaised(errorText(std::current_exception()), true);
    }
    if (!self)
        co_return;
    QuitBarrier::instance().release(this);
    emit tornDown();
}

QCoro::Task<void> ChatScreenState::sendComposerText() {
    const QString text = composerText.trimmed();
    // The text stays in the composer when an update is running.
    if (text.isEmpty() || updating)
        co_return;
    QPointer<ChatScreenState> self(this);
    try {
        co_await sender_->sendMessage(params_.markdownEnabled ? QStringLiteral("markdown")
                                                              : QStringLiteral("text"),
                                      text, std::nullopt);
    } catch (...) {
        if (self)
            emit errorRaised(errorText(std::current_exception()), false);
    }
}

void ChatScreenState::sendComposerTextFromKey() {
    // Runs after the key event is done and reads the text then, so a change made by that same
    // event is included.
    QTimer::singleShot(0, this, [this] {
        const QString text = composerText.trimmed();
        if (text.isEmpty() || updating)
            return;
        // Takes its values as parameters, not captures: the closure is gone at the end of the
        // statement, while parameters are kept in the coroutine's frame until it finishes.
        [](QPointer<ChatScreenState> self, QPointer<MessageSender> sender, QString kind,
           QString text) -> QCoro::Task<void> {
            try {
                co_await sender->sendMessage(kind, text, std::nullopt);
            } catch (...) {
                if (self)
                    emit self->errorRaised(errorText(std::current_exception()), true);
            }
        }(this, sender_, params_.markdownEnabled ? QStringLiteral("markdown") : QStringLiteral("text"), text);
    });
}

QCoro::Task<void> ChatScreenState::resendMessage(std::shared_ptr<PendingMessage> pending) {
    if (updating || !pending)
        co_return;
    QPointer<ChatScreenState> self(this);
    try {
        co_await sender_->resend(std::move(pending));
    } catch (...) {
        if (self)
            emit errorRaised(errorText(std::current_exception()), false);
    }
}

} // namespace vesk
