/*
 * Carries an own message from the composer to the pipeline: `sendMessage` builds or renews the
 * record, shows it as pending, runs the uploads it still lacks, hands it over and starts a timer
 * that waits for the echo. The record's `sending` carries the state: 0 while waiting, a percentage
 * during an upload, -1 after a failure, and no value once confirmed. `confirm` takes a record out
 * of the pending list, possibly while its `sendMessage` is still suspended. So after each wait the
 * coroutine first looks whether the sender still exists, and before arming the timer whether the
 * record is still pending.
 */
#include "message_sender.h"

#include "core/clock.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "media/image_size.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace vesk {

namespace {

// Word characters as the send rules mean them: ASCII letters, digits and "_".
bool isAsciiWord(const QString& s) {
    // `all_of` is true for an empty range, so without this check a name that ends in a dot would
    // pass as having an extension.
    if (s.isEmpty())
        return false;
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
    });
}

// "full:" marks a path on this device in `localFile` and `localThumbnail`. "full:/tmp/a.png" gives
// "/tmp/a.png"; a text without the prefix comes back unchanged.
QString afterFull(const QString& ref) {
    return ref.startsWith(QLatin1String("full:")) ? ref.mid(5) : ref;
}

// The last component of a path under either separator: a picked file's own name, never the
// folders it was picked from.
QString lastComponent(const QString& path) {
    // `lastIndexOf` gives -1 for a separator that does not occur, so a bare name has cut -1 and is
    // returned whole from index 0. For "/home/u/a.png" the cut is 7 and the result starts at index
    // 8: "a.png".
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1);
}

} // namespace

MessageSender::MessageSender(const ChatRow& chat, QString token, ChatServices services,
                             QPointer<MessagePipeline> pipeline, QObject* parent)
    : QObject(parent), chat_(chat), token_(std::move(token)), services_(std::move(services)),
      pipeline_(std::move(pipeline)) {}

std::optional<QString> MessageSender::validExtension(const QString& name) {
    // Only the part after the last dot counts: "a.tar.gz" gives "gz", while "photo." and "a.b c"
    // give none.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString ext = name.mid(dot + 1);
    if (!isAsciiWord(ext))
        return std::nullopt;
    return ext;
}

void MessageSender::addPendingMessage(std::shared_ptr<PendingMessage> pending) {
    pendingMessages.append(pending);
    if (pending->record.kind == QLatin1String("text") || pending->record.kind == QLatin1String("markdown"))
        emit textQueued();
    emit changed();
}

void MessageSender::markSendFailed(PendingMessage& pending) {
    pending.record.sending = -1;
    emit changed();
}

// The test asks whether `sending` has a value, not whether it is nonzero: a record waiting at 0
// does become -1. A confirmed record has no value and is left alone.
void MessageSender::onSendTimeout(PendingMessage& pending) {
    if (pending.record.sending) {
        pending.record.sending = -1;
        emit changed();
    }
}

// Drops the last percentage back to 0, since the record still has to go through the pipeline and
// wait for its echo.
void MessageSender::markUploadDone(PendingMessage& pending) {
    pending.record.sending = 0;
    emit changed();
}

// The match is by MessageUUID within this chat. The caller gets a copy of the stored record
// without a send state, ready for the confirmed messages.
std::optional<MessageRecord> MessageSender::confirm(const MessageRecord& stored) {
    if (stored.chatUuid.value_or(QString()) != chat_.chatUuid)
        return std::nullopt;
    const auto found = std::find_if(pendingMessages.begin(), pendingMessages.end(), [&](const auto& pending) {
        return pending->record.messageUuid == stored.messageUuid;
    });
    if (found == pendingMessages.end())
        return std::nullopt;
    // Copied out of the list because `removeAll` below invalidates the iterator, and because this
    // reference keeps the record alive for the return value.
    const std::shared_ptr<PendingMessage> pending = *found;
    if (pending->timer)
        pending->timer->stop();
    pending->timer.reset();
    // The stored record replaces the local one completely, including whatever `sending` it brings,
    // so that field is cleared afterwards.
    pending->record = stored;
    pending->record.sending.reset();
    pendingMessages.removeAll(pending);
    emit changed();
    return pending->record;
}

void MessageSender::stopTimers() {
    for (const auto& pending : std::as_const(pendingMessages))
        if (pending->timer)
            pending->timer->stop();
}

// Only the kind is passed on; text, file names and finished upload UUIDs are taken from the record
// itself, and the picked file from `xfile`.
QCoro::Task<void> MessageSender::resend(std::shared_ptr<PendingMessage> pending) {
    if (!pending)
        co_return;
    pending->record.sending = 0;
    emit changed();
    co_await sendMessage(pending->record.kind, std::nullopt, std::nullopt, pending);
}

QCoro::Task<void> MessageSender::sendMessage(QString kind, std::optional<QString> text,
                                             std::optional<PickedFile> picked,
                                             std::shared_ptr<PendingMessage> existing,
                                             std::optional<SqlRow> sticker) {
    // The sender can be destroyed while the coroutine is suspended. After each wait `self` is
    // tested before a member is touched, and the locals below serve in place of the members.
    QPointer<MessageSender> self(this);
    const bool resending = existing != nullptr;
    std::shared_ptr<PendingMessage> pending = existing ? existing : std::make_shared<PendingMessage>();
    // This reference stays valid across the waits because the frame's own `pending` pointer keeps
    // the object alive, even after `confirm` has removed it from the list.
    MessageRecord& r = pending->record;
    // Kept in the frame: the row may be replaced, or its owner gone, while this waits.
    const ChatRow chat = chat_;
    const QString chatUuid = chat.chatUuid;
    const QString token = token_;
    const ChatServices services = services_;

    // Building the record: nothing is shown when this fails.
    if (!resending) {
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
                co_await callService(services.findUploadedSticker, stickerFile, chatUuid);
            if (!self)
                co_return;
            // A sticker already uploaded to this chat needs no file: with `fileName` and
            // `fileUuid` set, both image steps below are skipped. For UUID "u1" and sticker file
            // "cat.png", `localFile` becomes "u1.png".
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
        // `confirm` compares MessageUUIDs, so from here on only the echo of this new attempt
        // matches the record.
        r.messageUuid = newUuidV7();
        r.createdAt = nowSeconds();
        picked = pending->xfile;
    }

    // Returns a reference into the coroutine's own parameter, which lives as long as the frame, so
    // callers may hold it across a wait.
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

    // `fileName` is set last in this block, so its presence tells that the size, dimensions and
    // path are filled in. A resend then does not read the image again.
    if (r.kind == QLatin1String("image") && !r.fileName) {
        const PickedFile& file = requireFile();
        r.size = file.length;
        const QSize size = readImageSize(file.path);
        r.width = size.width();
        r.height = size.height();
        r.localFile = QStringLiteral("full:") + file.path;
        r.fileName = nameFromPath(file.path);
    }
    // A video whose thumbnail was never uploaded is probed again on a resend, but a thumbnail
    // already written is reused through `localThumbnail`.
    if (r.kind == QLatin1String("video") && (!r.fileName || !r.thumbnailUuid)) {
        const PickedFile& file = requireFile();
        r.size = file.length;
        const VideoInfo info = co_await callService(services.probeVideo, file.path);
        if (!self)
            co_return;
        r.width = info.width;
        r.height = info.height;
        r.duration = info.duration;
        if (!r.localThumbnail) {
            const QString thumb = co_await callService(services.writeVideoThumbnail, file.path,
                                                       int(info.width), int(info.height));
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
        // Called only for its check of the extension, which throws. The name shown is the one the
        // picker gave, which may differ from the last component of the path.
        nameFromPath(file.path);
        r.fileName = file.name;
    }

    // Shown at once.
    r.sending = 0;
    if (!resending)
        addPendingMessage(pending);
    else
        emit changed();
    emit shownAtNewest();

    // From here the record is visible, so a failure has to mark it as well as reach the caller.
    try {
        const FileSealing sealing{chat.key, chatUuid, chat.userUuid};
        // Not a coroutine itself: it fills the request and returns the task, which the caller
        // awaits at once. Its captures by reference therefore only have to last for the call.
        auto upload = [&](PickedFile source, QString uploadKind, bool withProgress) {
            UploadRequest request;
            request.source = std::move(source);
            request.kind = std::move(uploadKind);
            request.chatUuid = chatUuid;
            request.token = token;
            request.sealing = sealing;
            if (withProgress) {
                // The callbacks may run after the record was confirmed or the sender has gone. The
                // weak pointer keeps them from prolonging the record's life, and a percentage is
                // dropped once `sending` has no value.
                std::weak_ptr<PendingMessage> weak = pending;
                request.progress.onPercent = [self, weak](int percent) {
                    auto p = weak.lock();
                    if (self && p && p->record.sending) {
                        p->record.sending = percent;
                        emit self->changed();
                    }
                };
                request.progress.markUploadDone = [self, weak] {
                    auto p = weak.lock();
                    if (self && p)
                        self->markUploadDone(*p);
                };
            }
            return callService(services.uploadSealedFile, std::move(request));
        };
        auto pathOf = [](const std::optional<QString>& ref) { return afterFull(ref.value_or(QString())); };

        // Each upload only while its UUID is missing, so that a resend repeats none that finished.
        if (r.kind == QLatin1String("image") && !r.fileUuid) {
            const QString id = co_await upload(requireFile(), QStringLiteral("image"), true);
            // Stored before `self` is tested, so that a finished upload is noted on the record
            // even when the sender has gone.
            pending->record.fileUuid = id;
            if (!self)
                co_return;
            if (sticker)
                co_await callService(services.insertStickerOnChat,
                                     sticker->value(QStringLiteral("LocalFile")).toString(), chatUuid, id);
            if (!self)
                co_return;
        }
        // The thumbnail goes first and reports no progress, so the percentage shown belongs to the
        // video alone.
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

        // A resend started during `send` gives the shared record another MessageUUID. Comparing
        // with this copy keeps the earlier attempt from arming a timer for the later one.
        const QString sentUuid = pending->record.messageUuid;
        if (!pipeline_)
            throw Failure(QStringLiteral("The chat list has closed"));
        co_await pipeline_->send(chat, pending->record);
        // The echo may already have confirmed the record while `send` ran.
        if (!self || !pendingMessages.contains(pending) || pending->record.messageUuid != sentUuid)
            co_return;
        // Assigning a new timer destroys the one left from an earlier attempt. The default wait is
        // 30000 ms.
        pending->timer = std::make_unique<QTimer>();
        pending->timer->setSingleShot(true);
        // The record owns the timer, so a shared pointer captured in its slot would be a cycle
        // that keeps both alive.
        std::weak_ptr<PendingMessage> weak = pending;
        connect(pending->timer.get(), &QTimer::timeout, this, [this, weak] {
            if (auto p = weak.lock())
                onSendTimeout(*p);
        });
        pending->timer->start(echoTimeout);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // `self` must be tested first, since the list is a member. A record the echo has already
        // confirmed is no longer in the list and is not marked as failed.
        if (self && pendingMessages.contains(pending))
            markSendFailed(*pending);
        std::rethrow_exception(failure);
    }
}

} // namespace vesk
