#include "media_lookups.h"

#include "core/clock.h"
#include "core/failure.h"
#include "messages/message_tables.h"
#include "store/queries.h"
#include "transfer/local_names.h"
#include "transfer/sealed_transfer.h"
#include "transfer/transfer_progress.h"
#include "ui/error_display.h"

#include <QFileInfo>

namespace vesk {

namespace {

const QString kPendingPrefix = QStringLiteral("full:");

// A relative data directory would put copies wherever the process happens to run.
void requireDataDir(const QString& dataDir) {
    if (dataDir.isEmpty() || QFileInfo(dataDir).isRelative())
        throw Failure(QStringLiteral("The application data folder is not known yet"));
}

// A stored copy counts only when its bytes are set or its file is there.
bool hasLocalFile(const QString& dataDir, const std::optional<QString>& name) {
    if (!name || name->isEmpty())
        return false;
    try {
        return QFileInfo(localPath(dataDir, *name)).isFile();
    } catch (const Failure&) {
        return false;
    }
}

bool hasBytes(const std::optional<QByteArray>& bytes) {
    return bytes && !bytes->isEmpty();
}

std::optional<LocalCopy> copyOf(const QString& dataDir, const std::optional<QString>& name,
                                const std::optional<QByteArray>& bytes) {
    if (hasBytes(bytes))
        return LocalCopy{QString(), bytes};
    if (!name || name->isEmpty())
        return std::nullopt;
    return LocalCopy{localPath(dataDir, *name), std::nullopt};
}

std::optional<QString> textColumn(const SqlRow& row, const QString& column) {
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

std::optional<QByteArray> blobColumn(const SqlRow& row, const QString& column) {
    const QVariant value = row.value(column);
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toByteArray();
}

QCoro::Task<QString> downloadInto(const MediaPlace& place, const ChatRow& chat, const QString& userUuid,
                                  const QString& segment, const QString& uuid, const QString& name,
                                  DownloadProgress progress = {},
                                  std::optional<qint64> plainSize = std::nullopt) {
    const FileSealing sealing{chat.key, chat.chatUuid, userUuid};
    const DownloadResult result =
        co_await downloadSealedFile(chat.chatUuid, segment, uuid, place.token, sealing,
                                    DownloadDestination::file(place.dataDir, name), progress, plainSize);
    co_return result.name;
}

void reportAfterFrame(QWidget* context, const char* tag, std::exception_ptr error) {
    reportErrorLater(context, QString::fromLatin1(tag), error);
}

// One of the four updates of a video's cache entry, each a state update of the screen.
void setVideoDownloadState(MediaCaches& caches, const MediaPlace& place, const QString& messageUuid,
                           const std::function<void(VideoCacheEntry&)>& change) {
    change(caches.videoCache[messageUuid]);
    if (place.stateUpdated)
        place.stateUpdated();
}

// A local copy as a cache or the database names it.
struct StoredCopy {
    std::optional<QString> name;
    std::optional<QByteArray> bytes;
};

// A stored copy counts only when its bytes are set or its file is there.
bool hasCopy(const QString& dataDir, const StoredCopy& copy) {
    return hasBytes(copy.bytes) || hasLocalFile(dataDir, copy.name);
}

// The file a lookup fetches and the copy of it that the database names.
struct MediaSource {
    QString segment;    // the file host's path segment
    QString remoteUuid; // the file on the file host; empty: there is nothing to look up
    QString userUuid;   // the member of the sealing identity
    // Images and videos: the local copy's extension comes from the attachment's file name.
    std::optional<QString> fileName;
    // The attachment's length as its message gives it: a download of another length is refused.
    std::optional<qint64> plainSize;
    StoredCopy stored;
    bool reuseNamedFile = false; // a file of its local name counts though the database names none
    // Writes a fetched copy's name to the database.
    std::function<QCoro::Task<void>(QString name)> store;
};

// The fields in which the lookups differ.
struct MediaLookup {
    void (*report)(QWidget*, std::exception_ptr) = nullptr;
    std::optional<QString> pending; // an own message's file while it waits for its echo
    std::function<std::optional<StoredCopy>()> cached;
    // Called once the cache has missed; may read the database.
    std::function<QCoro::Task<MediaSource>()> source;
    std::function<void(const MediaSource&, const StoredCopy&)> remember; // into the cache
    std::function<void()> failed;
};

// The name of a fetched copy in the data directory: the remote UUID's last path component, with an
// extension for images and videos.
QString localNameOf(const MediaSource& source) {
    const QString name = lastPathComponent(source.remoteUuid);
    return source.fileName ? name + u'.' + localFileExtension(*source.fileName) : name;
}

// The source's file under its local name, downloaded unless a reusable copy is there, and stored.
QCoro::Task<QString> fetchCopy(MediaPlace place, ChatRow chat, MediaSource source,
                               DownloadProgress progress = {}) {
    const QString wanted = localNameOf(source);
    QString name = wanted;
    if (!source.reuseNamedFile || !hasLocalFile(place.dataDir, wanted))
        name = co_await downloadInto(place, chat, source.userUuid, source.segment, source.remoteUuid, wanted,
                                     std::move(progress), source.plainSize);
    co_await source.store(name);
    co_return name;
}

// The lookup every kind of media shares: the pending file, the cache, the database's copy, and
// only then the network. Failures are reported and give none.
QCoro::Task<std::optional<LocalCopy>> lookUp(MediaPlace place, ChatRow chat, MediaLookup lookup) {
    std::exception_ptr failure;
    try {
        if (lookup.pending && lookup.pending->startsWith(kPendingPrefix))
            co_return LocalCopy{lookup.pending->mid(kPendingPrefix.size()), std::nullopt};
        if (const std::optional<StoredCopy> cached = lookup.cached())
            co_return copyOf(place.dataDir, cached->name, cached->bytes);
        const MediaSource source = co_await lookup.source();
        if (source.remoteUuid.isEmpty())
            co_return std::nullopt;
        requireDataDir(place.dataDir);
        if (hasCopy(place.dataDir, source.stored)) {
            lookup.remember(source, source.stored);
            co_return copyOf(place.dataDir, source.stored.name, source.stored.bytes);
        }
        const QString name = co_await fetchCopy(place, chat, source);
        lookup.remember(source, StoredCopy{name, std::nullopt});
        co_return LocalCopy{localPath(place.dataDir, name), std::nullopt};
    } catch (...) {
        failure = std::current_exception();
    }
    if (lookup.failed)
        lookup.failed();
    lookup.report(place.context, failure);
    co_return std::nullopt;
}

QCoro::Task<MediaSource> readyCopy(MediaSource source) {
    co_return source;
}

// A source known without the database.
std::function<QCoro::Task<MediaSource>()> readySource(MediaSource source) {
    return [source = std::move(source)] { return readyCopy(source); };
}

MediaSource messageFileSource(const ChatRow& chat, const MessageRecord& record, const QString& segment) {
    MediaSource source;
    source.segment = segment;
    source.remoteUuid = record.fileUuid.value_or(QString());
    source.userUuid = record.userUuid;
    source.fileName = record.fileName.value_or(QString());
    source.plainSize = record.size;
    source.stored = {record.localFile, record.localFileBinary};
    source.store = [chatUuid = chat.chatUuid, messageUuid = record.messageUuid](QString name) {
        return updateMessageLocalFile(chatUuid, messageUuid, name, std::nullopt);
    };
    return source;
}

// A member's avatar as named by avatarUuid, with the copy of the member's Avatar row when that row
// holds this very AvatarUUID: a row with another one does not count, so a new avatar is fetched.
QCoro::Task<MediaSource> memberAvatarSource(QString chatUuid, QString userUuid, QString avatarUuid) {
    MediaSource source;
    source.segment = QStringLiteral("avatar");
    source.remoteUuid = avatarUuid;
    source.userUuid = userUuid;
    source.store = [chatUuid, userUuid, avatarUuid](QString name) {
        return upsertAvatar(chatUuid, userUuid, avatarUuid, name, QVariant());
    };
    if (avatarUuid.isEmpty())
        co_return source;
    const std::optional<SqlRow> row = co_await findAvatarRow(chatUuid, userUuid, avatarUuid);
    if (row)
        source.stored = {textColumn(*row, QStringLiteral("LocalAvatar")),
                         blobColumn(*row, QStringLiteral("LocalAvatarBinary"))};
    co_return source;
}

// The conversation's form: this user's avatar from the chat row, another member's as named in
// their newest stored message.
QCoro::Task<MediaSource> conversationMemberSource(ChatRow chat, QString userUuid) {
    // Not a conditional expression: GCC 12 miscompiles co_await inside one.
    QString avatarUuid = chat.avatarUuid;
    if (userUuid != chat.userUuid)
        avatarUuid = co_await latestMemberAvatarUuid(chat.chatUuid, userUuid);
    co_return co_await memberAvatarSource(chat.chatUuid, userUuid, avatarUuid);
}

MediaLookup memberAvatarLookup(std::shared_ptr<MediaCaches> caches, QString userUuid, bool keepAvatarUuid) {
    MediaLookup lookup;
    lookup.report = reportMemberAvatarError;
    lookup.cached = [caches, userUuid]() -> std::optional<StoredCopy> {
        const auto cached = caches->memberAvatars.constFind(userUuid);
        if (cached == caches->memberAvatars.constEnd())
            return std::nullopt;
        return StoredCopy{cached->localAvatar, cached->localAvatarBinary};
    };
    lookup.remember = [caches, userUuid, keepAvatarUuid](const MediaSource& source, const StoredCopy& copy) {
        caches->memberAvatars.insert(
            userUuid,
            MemberAvatarEntry{keepAvatarUuid ? source.remoteUuid : QString(), copy.name, copy.bytes});
    };
    return lookup;
}

MediaLookup messageMediaLookup(QHash<QString, MediaCacheEntry>* cache, std::shared_ptr<MediaCaches> caches,
                               QString messageUuid, void (*report)(QWidget*, std::exception_ptr)) {
    MediaLookup lookup;
    lookup.report = report;
    lookup.cached = [caches, cache, messageUuid]() -> std::optional<StoredCopy> {
        const auto cached = cache->constFind(messageUuid);
        if (cached == cache->constEnd())
            return std::nullopt;
        return StoredCopy{cached->localFile, cached->localFileBinary};
    };
    lookup.remember = [caches, cache, messageUuid](const MediaSource&, const StoredCopy& copy) {
        cache->insert(messageUuid, MediaCacheEntry{copy.name, copy.bytes});
    };
    return lookup;
}

QCoro::Task<void> storeChatAvatar(QString chatUuid, QString name,
                                  std::function<void(const QString&, const QString&)> onStored) {
    co_await setLocalChatAvatar(chatUuid, name);
    if (onStored)
        onStored(chatUuid, name);
}

} // namespace

void reportChatAvatarError(QWidget* context, std::exception_ptr error) {
    reportAfterFrame(context, "mca:", error);
}
void reportMemberAvatarError(QWidget* context, std::exception_ptr error) {
    reportAfterFrame(context, "mua:", error);
}
void reportThumbnailError(QWidget* context, std::exception_ptr error) {
    reportAfterFrame(context, "mt:", error);
}
void reportImageError(QWidget* context, std::exception_ptr error) {
    reportAfterFrame(context, "mi:", error);
}

namespace {

// Chat avatars whose download failed lately, by ChatUUID and ChatAvatarUUID. The chat list asks for
// its avatars on every redraw; without this a missing file would be fetched and reported again
// each time.
QHash<QString, qint64>& recentChatAvatarFailures() {
    static QHash<QString, qint64> failures;
    return failures;
}

constexpr qint64 kChatAvatarRetrySeconds = 300;

} // namespace

QCoro::Task<std::optional<LocalCopy>>
chatAvatar(MediaPlace place, std::shared_ptr<ChatAvatarCache> cache, ChatRow row,
           std::function<void(const QString& chatUuid, const QString& localName)> onStored) {
    const QString failureKey = row.chatUuid + QLatin1Char('/') + row.chatAvatarUuid;
    if (const auto failed = recentChatAvatarFailures().constFind(failureKey);
        failed != recentChatAvatarFailures().constEnd() && nowSeconds() - *failed < kChatAvatarRetrySeconds)
        co_return std::nullopt;
    const QString chatUuid = row.chatUuid;
    MediaLookup lookup;
    lookup.report = reportChatAvatarError;
    lookup.cached = [cache, chatUuid]() -> std::optional<StoredCopy> {
        const auto cached = cache->constFind(chatUuid);
        if (cached == cache->constEnd())
            return std::nullopt;
        return StoredCopy{cached->localChatAvatar, cached->localChatAvatarBinary};
    };
    MediaSource source;
    source.segment = QStringLiteral("avatar");
    source.remoteUuid = row.chatAvatarUuid;
    source.userUuid = row.userUuid;
    source.stored = {row.localChatAvatar, row.localChatAvatarBinary};
    source.store = [chatUuid, onStored](QString name) { return storeChatAvatar(chatUuid, name, onStored); };
    lookup.source = readySource(std::move(source));
    lookup.remember = [cache, chatUuid](const MediaSource&, const StoredCopy& copy) {
        cache->insert(chatUuid, ChatAvatarCacheEntry{copy.name, copy.bytes});
    };
    lookup.failed = [failureKey] { recentChatAvatarFailures().insert(failureKey, nowSeconds()); };
    co_return co_await lookUp(std::move(place), std::move(row), std::move(lookup));
}

QCoro::Task<std::optional<LocalCopy>> memberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, QString userUuid) {
    MediaLookup lookup = memberAvatarLookup(caches, userUuid, true);
    lookup.source = [chat, userUuid] { return conversationMemberSource(chat, userUuid); };
    co_return co_await lookUp(std::move(place), std::move(chat), std::move(lookup));
}

QCoro::Task<std::optional<LocalCopy>> memberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, std::optional<MemberEntry> entry) {
    if (!entry)
        co_return std::nullopt;
    MediaLookup lookup = memberAvatarLookup(caches, entry->userUuid, false);
    lookup.source = [chatUuid = chat.chatUuid, member = *entry] {
        return memberAvatarSource(chatUuid, member.userUuid, member.avatarUuid);
    };
    co_return co_await lookUp(std::move(place), std::move(chat), std::move(lookup));
}

QCoro::Task<std::optional<LocalCopy>> messageThumbnail(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                       ChatRow chat, MessageRecord record) {
    MediaLookup lookup =
        messageMediaLookup(&caches->thumbnailCache, caches, record.messageUuid, reportThumbnailError);
    lookup.pending = record.localThumbnail;
    MediaSource source;
    source.segment = QStringLiteral("image");
    source.remoteUuid = record.thumbnailUuid.value_or(QString());
    source.userUuid = record.userUuid;
    source.stored = {record.localThumbnail, record.localThumbnailBinary};
    source.store = [chatUuid = chat.chatUuid, messageUuid = record.messageUuid](QString name) {
        return updateMessageLocalThumbnail(chatUuid, messageUuid, name, std::nullopt);
    };
    lookup.source = readySource(std::move(source));
    co_return co_await lookUp(std::move(place), std::move(chat), std::move(lookup));
}

QCoro::Task<std::optional<LocalCopy>> messageImage(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, MessageRecord record) {
    MediaLookup lookup =
        messageMediaLookup(&caches->imageCache, caches, record.messageUuid, reportImageError);
    // An own message not yet echoed: the picked file itself.
    lookup.pending = record.localFile;
    MediaSource source = messageFileSource(chat, record, QStringLiteral("image"));
    // A copy under the expected name counts even when the row does not name it yet.
    source.reuseNamedFile = true;
    lookup.source = readySource(std::move(source));
    co_return co_await lookUp(std::move(place), std::move(chat), std::move(lookup));
}

QCoro::Task<void> downloadVideo(std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat,
                                MessageRecord record) {
    const QString messageUuid = record.messageUuid;
    setVideoDownloadState(*caches, place, messageUuid, [](VideoCacheEntry& entry) { entry.downloading = 0; });
    std::exception_ptr failure;
    try {
        requireDataDir(place.dataDir);
        const DownloadProgress progress = [caches, place, messageUuid](qint64 received,
                                                                       std::optional<qint64> contentLength) {
            const std::optional<int> known = transferPercent(received, contentLength);
            if (!known)
                throw Failure(QStringLiteral("The video's reply has no Content-Length"),
                              FailureKind::Decoding);
            const int percent = *known;
            setVideoDownloadState(*caches, place, messageUuid,
                                  [percent](VideoCacheEntry& entry) { entry.downloading = percent; });
        };
        const QString stored = co_await fetchCopy(
            place, chat, messageFileSource(chat, record, QStringLiteral("video")), progress);
        setVideoDownloadState(*caches, place, messageUuid, [stored](VideoCacheEntry& entry) {
            entry.localFile = stored;
            entry.localFileBinary.reset();
        });
    } catch (...) {
        failure = std::current_exception();
    }
    setVideoDownloadState(*caches, place, messageUuid,
                          [](VideoCacheEntry& entry) { entry.downloading.reset(); });
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace vesk
