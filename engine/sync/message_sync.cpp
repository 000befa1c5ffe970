#include "message_sync.h"

#include "api/api_client.h"
#include "codec/json_bounds.h"
#include "codec/message_codec.h"
#include "core/app_config.h"
#include "core/failure.h"
#include "core/platform.h"
#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "store/database.h"
#include "store/queries.h"
#include "transfer/local_names.h"
#include "ui/error_display.h"

#include <nlohmann/json.hpp>
#include <qcorofuture.h>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// Records unconfirmed for longer than this are dropped when the next one is sent: their
// conversation has marked them failed long ago.
constexpr qint64 kUnconfirmedSeconds = 600;

QString textField(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

QString afterFull(const QString& ref) {
    return ref.startsWith(QLatin1String("full:")) ? ref.mid(5) : ref;
}

// Copies a picked file into the data folder under `name`; an existing file of that name is
// replaced only once the copy is complete. Runs on a worker thread.
void copyInto(const QString& from, const QString& dir, const QString& name) {
    const QString target = localPath(dir, name);
    const QString temporary = target + QStringLiteral(".part");
    QFile::remove(temporary);
    if (!QFile::copy(from, temporary))
        throw Failure(
            QStringLiteral("The attachment could not be copied: %1").arg(QFileInfo(from).fileName()),
            FailureKind::Other);
    QFile::remove(target);
    if (!QFile::rename(temporary, target)) {
        QFile::remove(temporary);
        throw Failure(QStringLiteral("The attachment could not be copied: %1").arg(name), FailureKind::Other);
    }
}

// The record with its attachment and a video's thumbnail copied into the data folder under the
// names the media lookups find them by. Runs on a worker thread.
MessageRecord withLocalCopies(MessageRecord record, const QString& dataDir) {
    const QString kind = record.kind;
    const bool pickedImage = kind == QLatin1String("image") &&
                             record.localFile.value_or(QString()).startsWith(QLatin1String("full:"));
    if ((pickedImage || kind == QLatin1String("video") || kind == QLatin1String("file")) && record.fileUuid &&
        record.localFile) {
        const QString name =
            lastPathComponent(*record.fileUuid) + QLatin1Char('.') + localFileExtension(*record.localFile);
        copyInto(afterFull(*record.localFile), dataDir, name);
        record.localFile = name;
    }
    if (kind == QLatin1String("video") && record.thumbnailUuid && record.localThumbnail) {
        const QString name = lastPathComponent(*record.thumbnailUuid);
        copyInto(afterFull(*record.localThumbnail), dataDir, name);
        record.localThumbnail = name;
    }
    return record;
}

QCoro::Task<MessageRecord> placeLocalCopies(MessageRecord record, QString dataDir) {
    QFuture<MessageRecord> copying =
        QtConcurrent::run([record = std::move(record), dataDir] { return withLocalCopies(record, dataDir); });
    co_return co_await copying;
}

} // namespace

MessageSync::MessageSync(ChatListModel& chats, QObject* parent) : MessagePipeline(parent), chats_(chats) {}

MessageSync::~MessageSync() {
    shutDown_ = true;
}

void MessageSync::setAccount(QString token, QString device) {
    token_ = std::move(token);
    device_ = std::move(device);
}

void MessageSync::setUpdating(bool updating) {
    if (updating_ == updating)
        return;
    updating_ = updating;
    emit updatingChanged(updating);
}

void MessageSync::settle() {
    if (settled_)
        return;
    settled_ = true;
    emit settledChanged();
}

void MessageSync::shutDown() {
    shutDown_ = true;
    if (link_) {
        link_->shutDown();
        link_->deleteLater();
    }
}

void MessageSync::scheduleReconnect() {
    QPointer<MessageSync> self(this);
    QTimer::singleShot(reconnectDelay_, this, [self] {
        if (!self || self->shutDown_)
            return;
        [](QPointer<MessageSync> self) -> QCoro::Task<void> {
            try {
                co_await self->connectNode();
            } catch (...) {
                if (self)
                    reportErrorLater(self->context_, QStringLiteral("connect: "), std::current_exception());
            }
        }(self);
    });
}

QCoro::Task<void> MessageSync::connectNode() {
    QPointer<MessageSync> self(this);
    if (shutDown_)
        co_return;
    QPointer<NodeLink> link;
    std::exception_ptr failure;
    int refused = 0;
    try {
        if (token_.isEmpty() || device_.isEmpty())
            throw Failure(QStringLiteral("Nobody is signed in"), FailureKind::Validation);
        // Token and Device are hexadecimal and UUID texts; they go into the address as they are.
        const QUrl address(QStringLiteral("wss://") + appConfig().apiHost +
                           QStringLiteral("/qo/node/ws?Token=") + token_ + QStringLiteral("&Device=") +
                           device_);
        link = new NodeLink(this);
        connect(link, &NodeLink::frameReceived, this,
                [this, sender = QPointer<NodeLink>(link)](const QString& frame) { deliver(frame, sender); });
        connect(link, &NodeLink::failed, this, [this, sender = link.data()] { onLinkFailed(sender); });
        connect(link, &NodeLink::ended, this, [this, sender = link.data()] { onLinkEnded(sender); });
        try {
            co_await link->open(address);
        } catch (...) {
            if (link)
                refused = link->refusedStatus();
            throw;
        }
        if (!self || shutDown_) {
            if (link)
                link->deleteLater();
            co_return;
        }
        QPointer<NodeLink> previous = link_;
        link_ = link;
        if (previous && previous != link) {
            previous->shutDown();
            previous->deleteLater();
        }
        co_await fetchLastPages();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (link) {
            link->shutDown();
            if (link != link_)
                link->deleteLater();
        }
        reportErrorLater(context_, QStringLiteral("3:"), failure);
        // A refused account stays refused: the message stays shown and the splash goes.
        if (refused >= 400 && refused < 500) {
            settle();
            co_return;
        }
        if (!shutDown_)
            scheduleReconnect();
        co_return;
    }
    if (shutDown_)
        co_return;
    setUpdating(false);
    settle();
    if (link)
        link->subscribe();
}

QCoro::Task<void> MessageSync::fetchLastPages() {
    QPointer<MessageSync> self(this);
    Json chats = Json::array();
    for (const ChatRow& chat : chats_.rows())
        chats.push_back(chat.chatUuid.toStdString());
    const QueryItems query{{QStringLiteral("Token"), token_}};
    const QString reply = co_await apiPostJson(QStringLiteral("LastPageMessages"), query, std::move(chats));
    if (!self || shutDown_)
        co_return;
    co_await storeLastPages(reply);
    QList<ChatRow> chatList = co_await loadChatList();
    if (!self || shutDown_)
        co_return;
    chats_.assign(std::move(chatList));
    co_await confirmStoredSends();
}

// A frame whose echo was lost with the old connection reaches the table through the newest page:
// it was delivered, so it is confirmed rather than left to fail and be sent again under a new
// identity.
QCoro::Task<void> MessageSync::confirmStoredSends() {
    QPointer<MessageSync> self(this);
    const QList<MessageRecord> waiting = unconfirmed_.values();
    for (const MessageRecord& record : waiting) {
        if (!self || shutDown_)
            co_return;
        if (!record.chatUuid || !chats_.find(*record.chatUuid))
            continue;
        const bool stored = co_await isMessageStored(requireAppDatabase(), messageTableName(*record.chatUuid),
                                                     record.messageUuid);
        if (self && stored && unconfirmed_.contains(record.messageUuid))
            co_await storeEcho(record);
    }
}

void MessageSync::onLinkFailed(NodeLink* link) {
    if (shutDown_ || !link)
        return;
    reportErrorLater(context_, QStringLiteral("1:"), link->errorText() + u':' + link->closeReason(),
                     socketFailureKind(link->error()));
}

void MessageSync::onLinkEnded(NodeLink* link) {
    if (shutDown_ || !link)
        return;
    const QString reason = link->closeReason();
    if (!reason.isEmpty())
        reportErrorLater(context_, QStringLiteral("2:"), reason);
    if (link == link_)
        link_ = nullptr;
    link->deleteLater();
    setUpdating(true);
    scheduleReconnect();
}

QCoro::Task<void> MessageSync::deliver(QString frame, QPointer<NodeLink> link) {
    QPointer<MessageSync> self(this);
    // A named writer: GCC 12 destroys a lambda temporary in a co_await expression twice, which
    // here drops the link's guard one time too many.
    const FrameWriter write = [link](const QString& text) {
        if (link)
            link->send(text);
    };
    try {
        co_await handleFrame(std::move(frame), write);
        if (self && !shutDown_)
            emit frameHandled();
    } catch (...) {
        if (self && !shutDown_)
            reportErrorLater(context_, QStringLiteral("5:"), std::current_exception());
    }
}

QCoro::Task<void> MessageSync::handleFrame(QString text, FrameWriter write) {
    QPointer<MessageSync> self(this);
    const QByteArray utf8 = text.toUtf8();
    const Json frame = parseBoundedJson(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (frame.is_discarded() || !frame.is_object())
        throw Failure(QStringLiteral("A node socket frame is not a JSON object"), FailureKind::Decoding);

    const auto payload = frame.find("Payload");
    if (payload != frame.end() && payload->is_string() && payload->get_ref<const std::string&>().empty()) {
        const auto sent = unconfirmed_.constFind(textField(frame, "MessageUUID"));
        if (sent != unconfirmed_.constEnd() && sent->chatUuid == textField(frame, "ChatUUID") &&
            sent->userUuid == textField(frame, "UserUUID"))
            co_await storeEcho(*sent);
        co_return;
    }

    const auto messageUuid = frame.find("MessageUUID");
    if (messageUuid == frame.end() || !messageUuid->is_string())
        throw Failure(QStringLiteral("A node socket frame has no MessageUUID text"), FailureKind::Decoding);
    const QString ack = ackFrameText(QString::fromStdString(messageUuid->get<std::string>()));

    std::optional<MessageRecord> record =
        decodeMessage(frame, [this](const QString& chatUuid) { return chats_.keyOf(chatUuid); });
    if (record) {
        // One worker step: the message, the removal a "DELETE:" text names, the chat's time.
        const ReceivedStore stored = co_await storeReceivedMessage(*record);
        if (!self || shutDown_)
            co_return;
        const bool inserted = stored.inserted;
        const QString chatUuid = record->chatUuid.value_or(QString());
        bool withheld = false;
        if (inserted && reviewMode()) {
            withheld = co_await isBlocked(chatUuid, record->userUuid);
            if (!self || shutDown_)
                co_return;
        }
        // Decoding took the chat's Key from the list, so the chat is listed.
        if (inserted && !withheld) {
            chats_.showMessage(chatUuid, *record);
            emit received(*record);
        }
    }
    write(ack);
}

QCoro::Task<void> MessageSync::storeEcho(MessageRecord record) {
    QPointer<MessageSync> self(this);
    const QString messageUuid = record.messageUuid;
    const QString chatUuid = record.chatUuid.value_or(QString());
    // Taken out at once: a second echo of the same frame while this one stores does nothing.
    unconfirmed_.remove(messageUuid);
    MessageRecord stored;
    try {
        stored = co_await placeLocalCopies(std::move(record), dataDir_);
        if (!self || shutDown_)
            co_return;
        stored.sending.reset();
        // Not in a condition: GCC 12 miscompiles co_await inside one.
        const bool inserted = co_await storeMessage(stored);
        // Stored already by the newest page of a reconnect: only the local copies are new.
        if (!inserted) {
            co_await updateMessageLocalFile(chatUuid, messageUuid, stored.localFile, stored.localFileBinary);
            co_await updateMessageLocalThumbnail(chatUuid, messageUuid, stored.localThumbnail,
                                                 stored.localThumbnailBinary);
        }
    } catch (...) {
        // Not shown: the conversation's echo timer turns the record failed, and it can be sent again.
        co_return;
    }
    if (!self || shutDown_)
        co_return;
    chats_.showMessage(chatUuid, stored);
    emit echoed(stored);
}

QCoro::Task<void> MessageSync::send(ChatRow chat, MessageRecord record) {
    QPointer<MessageSync> self(this);
    if (shutDown_)
        throw Failure(QStringLiteral("The chat list has closed"));
    // The chat's current row: an edit since the conversation opened counts.
    if (const ChatRow* current = chats_.find(chat.chatUuid))
        chat = *current;
    if (!record.chatUuid)
        record.chatUuid = chat.chatUuid;
    const QString frame = co_await buildMessageFrame(chat.key, record);
    if (!self || shutDown_)
        co_return;
    if (frame.size() > kMaxFrameLength)
        throw Failure(chinese_ ? QStringLiteral("消息太大") : QStringLiteral("The message is too big"),
                      FailureKind::Validation);
    const qint64 oldest = record.createdAt - kUnconfirmedSeconds;
    unconfirmed_.removeIf([oldest](const auto& entry) { return entry.value().createdAt < oldest; });
    unconfirmed_.insert(record.messageUuid, record);
    // Before the first connect there is no link and nothing is sent; whether the link is up is
    // the conversation's concern.
    if (link_)
        link_->send(frame);
}

QCoro::Task<OlderPage> MessageSync::fetchOlderPage(QString chatUuid, QString before, QStringList markers) {
    QueryItems query;
    query.append({QStringLiteral("Token"), token_});
    query.append({QStringLiteral("ChatUUID"), chatUuid});
    const QString start = co_await olderPageStart(chatUuid, before, markers);
    query.append({QStringLiteral("MessageUUID"), start});
    const QString body = co_await apiGet(QStringLiteral("PrevPageMessages"), query);
    OlderPage page;
    page.rows = co_await storePrevPage(chatUuid, body, markers, start);
    page.markers = markers;
    co_return page;
}

QCoro::Task<void> MessageSync::dropGapMarkers(QString chatUuid, QStringList markers) {
    co_await deleteGapMarkers(chatUuid, markers);
}

} // namespace vesk
