#include "chat_screen_state.h"

#include "core/clock.h"
#include "core/failure.h"
#include "core/platform.h"
#include "core/quit_barrier.h"
#include "core/uuid.h"
#include "media/image_size.h"
#include "transfer/local_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <qcorotimer.h>
#include <utility>

namespace vesk {

namespace {

// Word characters as the send rules mean them: ASCII letters, digits and "_".
bool isAsciiWord(const QString& s) {
    if (s.isEmpty())
        return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

QString textOf(const std::exception_ptr& e) {
    return errorText(e);
}

QString afterFull(const QString& ref) {
    return ref.startsWith(QLatin1String("full:")) ? ref.mid(5) : ref;
}

// The last component of a path under either separator: a picked file's own name, never the
// folders it was picked from.
QString lastComponent(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

ChatScreenState::ChatScreenState(ChatScreenParams params, ChatServices services, QObject* parent)
    : QObject(parent), params_(std::move(params)), services_(std::move(services)),
      pipeline_(params_.pipeline) {
    isChinese = isChineseLocale();
}

ChatScreenState::~ChatScreenState() {
    for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_))
        QObject::disconnect(subscription);
}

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
        subscriptions_ << connect(pipeline, &MessagePipeline::received, this,
                                  [this](const MessageRecord& record) { onReceived(record); });
        subscriptions_ << connect(pipeline, &MessagePipeline::echoed, this,
                                  [this](const MessageRecord& record) { onEchoed(record); });
        subscriptions_ << connect(pipeline, &MessagePipeline::updatingChanged, this,
                                  [this](bool updating) { onUpdatingChanged(updating); });
        subscriptions_ << connect(pipeline, &MessagePipeline::announced, this,
                                  [this](const QString& text) { onAnnounced(text); });
    }
    if (params_.chats)
        subscriptions_ << connect(params_.chats, &ChatListModel::chatChanged, this,
                                  [this](const ChatRow& row) {
                                      if (row.chatUuid != chat.chatUuid)
                                          return;
                                      chat = row;
                                      stateUpdated();
                                  });
}

QCoro::Task<QList<MessageRecord>> ChatScreenState::filterBlocked(QList<MessageRecord> rows) {
    if (!reviewMode())
        co_return rows;
    const QStringList blocked = co_await services_.loadBlockedUsers(chat.chatUuid);
    rows.removeIf([&](const MessageRecord& r) { return blocked.contains(r.userUuid); });
    co_return rows;
}

QCoro::Task<void> ChatScreenState::loadChatScreen() {
    QPointer<ChatScreenState> self(this);
    try {
        updating = pipeline_ && pipeline_->updating();
        chat = params_.chat;
        if (params_.chats)
            if (const ChatRow* current = params_.chats->find(chat.chatUuid))
                chat = *current;
        stateUpdated();
        dataDir = co_await services_.appDataDir();
        if (!self)
            co_return;
        const std::optional<QString> draft = co_await services_.loadDraft(chat.chatUuid);
        if (!self)
            co_return;
        if (draft) {
            composerText = *draft;
            stateUpdated();
        }
        initialLoadRunning = true;
        queuedMessages_.clear();
        subscribe();
        QList<MessageRecord> rows = co_await services_.loadLocalPage(chat.chatUuid, std::nullopt);
        if (!self)
            co_return;
        rows = co_await filterBlocked(rows);
        if (!self)
            co_return;
        if (!rows.isEmpty()) {
            applyDeleteActions(rows);
            for (auto it = rows.crbegin(); it != rows.crend(); ++it)
                messages.append(*it);
            stateUpdated();
        }
        gapMarkers = co_await services_.loadGapMarkers(chat.chatUuid);
        if (!self)
            co_return;
    } catch (...) {
        if (self)
            emit errorRaised(textOf(std::current_exception()), true);
    }
    if (!self)
        co_return;
    // Also after a failure: the messages that came meanwhile are shown, and later ones go
    // straight in rather than queueing for a load that never ends.
    initialLoadRunning = false;
    const QList<MessageRecord> queued = std::exchange(queuedMessages_, {});
    for (const MessageRecord& record : queued) {
        applyDeleteAction(record);
        insertIncomingMessage(record);
    }
    try {
        const SqlRows loaded = co_await services_.loadStickers();
        if (!self)
            co_return;
        stickers.append(loaded);
        stateUpdated();
    } catch (...) {
        if (self)
            emit errorRaised(textOf(std::current_exception()), true);
    }
    if (self)
        emit firstLoadFinished();
}

QCoro::Task<void> ChatScreenState::onUpdatingChanged(bool nowUpdating) {
    QPointer<ChatScreenState> self(this);
    updating = nowUpdating;
    stateUpdated();
    if (nowUpdating)
        co_return;
    // The newest page is read again; what arrives while it is read is kept and merged in.
    messages.clear();
    stateUpdated();
    QList<MessageRecord> rows;
    try {
        rows = co_await services_.loadLocalPage(chat.chatUuid, std::nullopt);
        if (self)
            rows = co_await filterBlocked(rows);
    } catch (...) {
        // A failed reload is not shown; the next reconnect reloads again.
    }
    if (!self)
        co_return;
    applyDeleteActions(rows);
    const QList<MessageRecord> arrived =
        std::exchange(messages, QList<MessageRecord>(rows.crbegin(), rows.crend()));
    for (const MessageRecord& record : arrived)
        insertIncomingMessage(record);
    stateUpdated();
}

QCoro::Task<void> ChatScreenState::onAnnounced(QString text) {
    try {
        co_await sendMessage(QStringLiteral("text"), text, std::nullopt);
    } catch (...) {
    }
}

void ChatScreenState::onEchoed(const MessageRecord& stored) {
    if (stored.chatUuid.value_or(QString()) != chat.chatUuid)
        return;
    const auto found = std::find_if(pendingMessages.begin(), pendingMessages.end(), [&](const auto& pending) {
        return pending->record.messageUuid == stored.messageUuid;
    });
    if (found == pendingMessages.end())
        return;
    const std::shared_ptr<PendingMessage> pending = *found;
    if (pending->timer)
        pending->timer->stop();
    pending->timer.reset();
    pending->record = stored;
    pending->record.sending.reset();
    pendingMessages.removeAll(pending);
    insertIncomingMessage(pending->record);
    stateUpdated();
}

QCoro::Task<void> ChatScreenState::onReceived(MessageRecord record) {
    if (record.chatUuid.value_or(QString()) != chat.chatUuid)
        co_return;
    if (initialLoadRunning) {
        queuedMessages_.append(record);
        co_return;
    }
    const bool near = messageScroll.offset < NearNewestDistance;
    applyDeleteAction(record);
    insertIncomingMessage(record);
    if (near)
        scheduleScrollToNewest();
}

void ChatScreenState::insertIncomingMessage(const MessageRecord& record) {
    if (memberNames.value(record.userUuid) != record.name || !memberNames.contains(record.userUuid))
        memberNames.insert(record.userUuid, record.name);
    auto avatar = memberAvatars.find(record.userUuid);
    if (avatar != memberAvatars.end() && avatar->avatarUuid != record.avatarUuid)
        memberAvatars.erase(avatar);

    if (messages.isEmpty() || messages.constLast().messageUuid < record.messageUuid) {
        messages.append(record);
        stateUpdated();
        return;
    }
    // Search from the newest end: new messages nearly always belong there.
    qsizetype a = messages.size() - 1;
    while (a >= 0 && !(messages.at(a).messageUuid < record.messageUuid))
        --a;
    if (a + 1 < messages.size() && messages.at(a + 1).messageUuid == record.messageUuid)
        return;
    messages.insert(a + 1, record);
    stateUpdated();
}

// The store has removed the target already; the view marks it.
void ChatScreenState::applyDeleteAction(const MessageRecord& record) {
    if (record.kind != QLatin1String("text") || !record.text ||
        !record.text->startsWith(QLatin1String("DELETE:")))
        return;
    const QString uuid = record.text->mid(7);
    gapMarkers.removeAll(uuid);
    deletedMessages.insert(uuid, true);
    stateUpdated();
}

void ChatScreenState::applyDeleteActions(const QList<MessageRecord>& records) {
    for (const MessageRecord& record : records)
        applyDeleteAction(record);
}

QCoro::Task<void> ChatScreenState::onChatScroll() {
    if (!messageScroll.hasPosition)
        co_return;
    const double distance = messageScroll.maxOffset - messageScroll.offset;
    if (distance >= OlderPageDistance || loadingOlder || reachedEnd)
        co_return;
    // With only pending messages there is no oldest MessageUUID to page from.
    if (messages.isEmpty())
        co_return;
    QPointer<ChatScreenState> self(this);
    loadingOlder = true;
    stateUpdated();
    try {
        const std::optional<QList<MessageRecord>> rows = co_await loadOlderPage();
        if (!self)
            co_return;
        if (rows && !rows->isEmpty()) {
            applyDeleteActions(*rows);
            QList<MessageRecord> older(rows->crbegin(), rows->crend());
            older.append(messages);
            messages = older;
            stateUpdated();
            co_await QCoro::sleepFor(olderPagePause);
            if (!self)
                co_return;
        }
    } catch (...) {
        if (self)
            emit errorRaised(textOf(std::current_exception()), false);
    }
    if (!self)
        co_return;
    loadingOlder = false;
    stateUpdated();
}

QCoro::Task<std::optional<QList<MessageRecord>>> ChatScreenState::loadOlderPage() {
    QPointer<ChatScreenState> self(this);
    if (messages.isEmpty())
        co_return std::nullopt;
    const QString oldest = messages.constFirst().messageUuid;
    if (!gapMarkers.isEmpty() && pipeline_) {
        OlderPage page = co_await pipeline_->fetchOlderPage(chat.chatUuid, oldest, gapMarkers);
        if (!self)
            co_return std::nullopt;
        page.rows = co_await filterBlocked(page.rows);
        if (!self)
            co_return std::nullopt;
        if (!page.rows.isEmpty()) {
            gapMarkers = page.markers;
            // The service need not answer newest first; the list's order rests on it.
            std::sort(page.rows.begin(), page.rows.end(), [](const MessageRecord& a, const MessageRecord& b) {
                return a.messageUuid > b.messageUuid;
            });
            co_return page.rows;
        }
        if (pipeline_)
            co_await pipeline_->dropGapMarkers(chat.chatUuid, page.markers);
        if (!self)
            co_return std::nullopt;
        gapMarkers.clear();
    }
    if (!reachedEnd) {
        QList<MessageRecord> rows = co_await services_.loadLocalPage(chat.chatUuid, oldest);
        if (!self)
            co_return std::nullopt;
        rows = co_await filterBlocked(rows);
        if (!self)
            co_return std::nullopt;
        if (!rows.isEmpty())
            co_return rows;
        reachedEnd = true;
    }
    co_return std::nullopt;
}

void ChatScreenState::disposeChatScreen() {
    if (disposed_)
        return;
    disposed_ = true;
    const QString text = composerText;
    QTimer::singleShot(0, this, [this, text] {
        composerText = text;
        chatScreenTeardown();
    });
}

QCoro::Task<void> ChatScreenState::chatScreenTeardown() {
    QPointer<ChatScreenState> self(this);
    for (const QMetaObject::Connection& subscription : std::as_const(subscriptions_))
        QObject::disconnect(subscription);
    subscriptions_.clear();
    for (const auto& pending : pendingMessages)
        if (pending->timer)
            pending->timer->stop();
    const QString chatUuid = chat.chatUuid;
    const QString draft = composerText.trimmed();
    try {
        co_await services_.saveDraft(chatUuid, draft);
    } catch (...) {
        if (self)
            emit errorRaised(textOf(std::current_exception()), true);
    }
    if (!self)
        co_return;
    QuitBarrier::instance().release(this);
    emit tornDown();
}

// ---- Sending ----

std::optional<QString> ChatScreenState::validExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString ext = name.mid(dot + 1);
    if (!isAsciiWord(ext))
        return std::nullopt;
    return ext;
}

void ChatScreenState::addPendingMessage(std::shared_ptr<PendingMessage> pending) {
    pendingMessages.append(pending);
    if (pending->record.kind == QLatin1String("text") || pending->record.kind == QLatin1String("markdown")) {
        composerText.clear();
        emit composerCleared();
    }
    stateUpdated();
}

void ChatScreenState::markSendFailed(PendingMessage& pending) {
    pending.record.sending = -1;
    stateUpdated();
}

void ChatScreenState::onSendTimeout(PendingMessage& pending) {
    if (pending.record.sending) {
        pending.record.sending = -1;
        stateUpdated();
    }
}

void ChatScreenState::markUploadDone(PendingMessage& pending) {
    pending.record.sending = 0;
    stateUpdated();
}

void ChatScreenState::scheduleScrollToNewest() {
    QTimer::singleShot(ScrollDelay, this, [this] { scrollToNewest(); });
}

QCoro::Task<void> ChatScreenState::sendMessage(QString kind, std::optional<QString> text,
                                               std::optional<PickedFile> picked,
                                               std::shared_ptr<PendingMessage> existing,
                                               std::optional<SqlRow> sticker) {
    QPointer<ChatScreenState> self(this);
    const bool resend = existing != nullptr;
    std::shared_ptr<PendingMessage> pending = existing ? existing : std::make_shared<PendingMessage>();
    MessageRecord& r = pending->record;
    const QString chatUuid = chat.chatUuid;

    // Steps 1 to 4: nothing is shown when they fail.
    if (!resend) {
        r.chatUuid = chatUuid;
        r.messageUuid = newUuidV7();
        r.userUuid = chat.userUuid;
        r.kind = kind;
        r.text = text;
        r.createdAt = nowSeconds();
        r.name = chat.name;
        r.avatarUuid = chat.avatarUuid;
        pending->xfile = picked;
        if (sticker) {
            const QString stickerFile = sticker->value(QStringLiteral("LocalFile")).toString();
            const std::optional<QString> uploaded =
                co_await services_.findUploadedSticker(stickerFile, chatUuid);
            if (!self)
                co_return;
            if (uploaded) {
                r.size = sticker->value(QStringLiteral("Size")).toLongLong();
                r.width = sticker->value(QStringLiteral("Width")).toLongLong();
                r.height = sticker->value(QStringLiteral("Height")).toLongLong();
                r.fileName = sticker->value(QStringLiteral("FileName")).toString();
                r.localFile = *uploaded + QLatin1Char('.') + stickerFile.section(QLatin1Char('.'), 1, 1);
                r.fileUuid = *uploaded;
            }
        }
    } else {
        r.messageUuid = newUuidV7();
        r.createdAt = nowSeconds();
        picked = pending->xfile;
    }

    auto requireFile = [&]() -> const PickedFile& {
        if (!picked)
            throw Failure(QStringLiteral("No file was picked"), FailureKind::Validation);
        return *picked;
    };
    auto nameFromPath = [](const QString& path) {
        const QString name = lastComponent(path);
        if (!validExtension(name))
            throw Failure(QStringLiteral("The file name is missing a valid extension"),
                          FailureKind::Validation);
        return name;
    };

    if (r.kind == QLatin1String("image") && !r.fileName) {
        const PickedFile& file = requireFile();
        r.size = file.length;
        const QSize size = readImageSize(file.path);
        r.width = size.width();
        r.height = size.height();
        r.localFile = QStringLiteral("full:") + file.path;
        r.fileName = nameFromPath(file.path);
    }
    if (r.kind == QLatin1String("video") && (!r.fileName || !r.thumbnailUuid)) {
        const PickedFile& file = requireFile();
        r.size = file.length;
        const VideoInfo info = co_await services_.probeVideo(file.path);
        if (!self)
            co_return;
        r.width = info.width;
        r.height = info.height;
        r.duration = info.duration;
        if (!r.localThumbnail) {
            const QString thumb =
                co_await services_.writeVideoThumbnail(file.path, int(info.width), int(info.height));
            if (!self)
                co_return;
            r.localThumbnail = QStringLiteral("full:") + thumb;
        }
        r.localFile = QStringLiteral("full:") + file.path;
        r.fileName = nameFromPath(file.path);
    }
    if (r.kind == QLatin1String("file") && !r.fileName) {
        const PickedFile& file = requireFile();
        r.size = file.length;
        r.localFile = QStringLiteral("full:") + file.path;
        nameFromPath(file.path);
        r.fileName = file.name;
    }

    // Step 5: shown at once.
    r.sending = 0;
    if (!resend)
        addPendingMessage(pending);
    else
        stateUpdated();
    scheduleScrollToNewest();

    try {
        const FileSealing sealing{chat.key, chatUuid, chat.userUuid};
        auto upload = [&](PickedFile source, QString uploadKind, bool withProgress) -> QCoro::Task<QString> {
            UploadRequest request;
            request.source = source;
            request.kind = uploadKind;
            request.chatUuid = chatUuid;
            request.token = params_.token;
            request.sealing = sealing;
            if (withProgress) {
                std::weak_ptr<PendingMessage> weak = pending;
                request.progress.onPercent = [self, weak](int percent) {
                    auto p = weak.lock();
                    if (self && p && p->record.sending) {
                        p->record.sending = percent;
                        self->stateUpdated();
                    }
                };
                request.progress.markUploadDone = [self, weak] {
                    auto p = weak.lock();
                    if (self && p)
                        self->markUploadDone(*p);
                };
            }
            return services_.uploadSealedFile(request);
        };
        auto pathOf = [](const std::optional<QString>& ref) { return afterFull(ref.value_or(QString())); };

        if (r.kind == QLatin1String("image") && !r.fileUuid) {
            const PickedFile& file = requireFile();
            const QString id = co_await upload(file, QStringLiteral("image"), true);
            pending->record.fileUuid = id;
            if (!self)
                co_return;
            if (sticker)
                co_await services_.insertStickerOnChat(sticker->value(QStringLiteral("LocalFile")).toString(),
                                                       chatUuid, id);
            if (!self)
                co_return;
        }
        if (r.kind == QLatin1String("video") && !r.thumbnailUuid) {
            const QString thumbPath = pathOf(r.localThumbnail);
            const PickedFile thumb{thumbPath, QFileInfo(thumbPath).size(), QFileInfo(thumbPath).fileName()};
            const QString id = co_await upload(thumb, QStringLiteral("image"), false);
            pending->record.thumbnailUuid = id;
            if (!self)
                co_return;
        }
        if (r.kind == QLatin1String("video") && !r.fileUuid) {
            const QString id = co_await upload(requireFile(), QStringLiteral("video"), true);
            pending->record.fileUuid = id;
            if (!self)
                co_return;
        }
        if (r.kind == QLatin1String("file") && !r.fileUuid) {
            const QString id = co_await upload(requireFile(), QStringLiteral("file"), true);
            pending->record.fileUuid = id;
            if (!self)
                co_return;
        }

        const QString sentUuid = pending->record.messageUuid;
        if (!pipeline_)
            throw Failure(QStringLiteral("The chat list has closed"));
        co_await pipeline_->send(chat, pending->record);
        // The echo may already have confirmed the record while `send` ran.
        if (!self || !pendingMessages.contains(pending) || pending->record.messageUuid != sentUuid)
            co_return;
        pending->timer = std::make_unique<QTimer>();
        pending->timer->setSingleShot(true);
        std::weak_ptr<PendingMessage> weak = pending;
        connect(pending->timer.get(), &QTimer::timeout, this, [this, weak] {
            if (auto p = weak.lock())
                onSendTimeout(*p);
        });
        pending->timer->start(echoTimeout);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (self && pendingMessages.contains(pending))
            markSendFailed(*pending);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> ChatScreenState::sendComposerText() {
    const QString text = composerText.trimmed();
    if (text.isEmpty() || updating)
        co_return;
    QPointer<ChatScreenState> self(this);
    try {
        co_await sendMessage(params_.markdownEnabled ? QStringLiteral("markdown") : QStringLiteral("text"),
                             text, std::nullopt);
    } catch (...) {
        if (self)
            emit errorRaised(textOf(std::current_exception()), false);
    }
}

void ChatScreenState::sendComposerTextFromKey() {
    QTimer::singleShot(0, this, [this] {
        const QString text = composerText.trimmed();
        if (text.isEmpty() || updating)
            return;
        QPointer<ChatScreenState> self(this);
        [](QPointer<ChatScreenState> self, QString kind, QString text) -> QCoro::Task<void> {
            try {
                co_await self->sendMessage(kind, text, std::nullopt);
            } catch (...) {
                if (self)
                    emit self->errorRaised(textOf(std::current_exception()), true);
            }
        }(self, params_.markdownEnabled ? QStringLiteral("markdown") : QStringLiteral("text"), text);
    });
}

QCoro::Task<void> ChatScreenState::resendMessage(std::shared_ptr<PendingMessage> pending) {
    if (updating || !pending)
        co_return;
    QPointer<ChatScreenState> self(this);
    pending->record.sending = 0;
    stateUpdated();
    try {
        co_await sendMessage(pending->record.kind, std::nullopt, std::nullopt, pending);
    } catch (...) {
        if (self)
            emit errorRaised(textOf(std::current_exception()), false);
    }
}

} // namespace vesk
