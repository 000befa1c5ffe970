#include "media_lookups.h"

#include "home/chat_list_model.h"

#include "core/clock.h"
#include <QHash>

#include "core/failure.h"
#include "home/home_state.h"
#include "messages/message_tables.h"
#include "store/queries.h"
#include "transfer/local_names.h"
#include "transfer/sealed_transfer.h"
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
                                  DownloadProgress progress = {}) {
    const FileSealing sealing{chat.key, chat.chatUuid, userUuid};
    const DownloadResult result =
        co_await downloadSealedFile(chat.chatUuid, segment, uuid, place.token, sealing,
                                    DownloadDestination::file(place.dataDir, name), progress);
    co_return result.name;
}

// The avatar of (ChatUUID, UserUUID, AvatarUUID): a stored copy of that very AvatarUUID, else a
// download. A row of the member with another AvatarUUID does not count, so a new avatar is fetched.
QCoro::Task<std::optional<LocalCopy>> fetchMemberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                        ChatRow chat, QString userUuid, QString avatarUuid,
                                                        QString cachedUuid) {
    if (avatarUuid.isEmpty())
        co_return std::nullopt;
    requireDataDir(place.dataDir);
    const std::optional<SqlRow> row = co_await findAvatarRow(chat.chatUuid, userUuid, avatarUuid);
    if (row) {
        MemberAvatarEntry entry{cachedUuid, textColumn(*row, QStringLiteral("LocalAvatar")),
                                blobColumn(*row, QStringLiteral("LocalAvatarBinary"))};
        if (hasBytes(entry.localAvatarBinary) || hasLocalFile(place.dataDir, entry.localAvatar)) {
            caches->memberAvatars.insert(userUuid, entry);
            co_return copyOf(place.dataDir, entry.localAvatar, entry.localAvatarBinary);
        }
    }
    const QString name = co_await downloadInto(place, chat, userUuid, QStringLiteral("avatar"), avatarUuid,
                                               lastPathComponent(avatarUuid));
    co_await upsertAvatar(chat.chatUuid, userUuid, avatarUuid, name, QVariant());
    caches->memberAvatars.insert(userUuid, MemberAvatarEntry{cachedUuid, name, std::nullopt});
    co_return LocalCopy{localPath(place.dataDir, name), std::nullopt};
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

QCoro::Task<std::optional<LocalCopy>> chatAvatar(HomeState& homeState, ChatRow row) {
    const QString failureKey = row.chatUuid + QLatin1Char('/') + row.chatAvatarUuid;
    if (const auto failed = recentChatAvatarFailures().constFind(failureKey);
        failed != recentChatAvatarFailures().constEnd() && nowSeconds() - *failed < kChatAvatarRetrySeconds)
        co_return std::nullopt;
    QPointer<HomeState> home(&homeState);
    const QString dataDir = home->dataDir();
    const MediaPlace place{dataDir, home->token().value_or(QString()), home->context(), {}};
    const std::shared_ptr<ChatAvatarCache> cache = home->chatAvatarCache();
    std::exception_ptr failure;
    try {
        const auto cached = cache->constFind(row.chatUuid);
        if (cached != cache->constEnd())
            co_return copyOf(dataDir, cached->localChatAvatar, cached->localChatAvatarBinary);
        if (row.chatAvatarUuid.isEmpty())
            co_return std::nullopt;
        requireDataDir(dataDir);
        if (hasBytes(row.localChatAvatarBinary) || hasLocalFile(dataDir, row.localChatAvatar)) {
            cache->insert(row.chatUuid, {row.localChatAvatar, row.localChatAvatarBinary});
            co_return copyOf(dataDir, row.localChatAvatar, row.localChatAvatarBinary);
        }
        const QString name = co_await downloadInto(place, row, row.userUuid, QStringLiteral("avatar"),
                                                   row.chatAvatarUuid, lastPathComponent(row.chatAvatarUuid));
        co_await setLocalChatAvatar(row.chatUuid, name);
        cache->insert(row.chatUuid, {name, std::nullopt});
        if (home)
            home->chats()->update(row.chatUuid, [&](ChatRow& listed) { listed.localChatAvatar = name; });
        co_return LocalCopy{localPath(dataDir, name), std::nullopt};
    } catch (...) {
        failure = std::current_exception();
    }
    recentChatAvatarFailures().insert(failureKey, nowSeconds());
    reportChatAvatarError(place.context, failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalCopy>> memberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, QString userUuid) {
    std::exception_ptr failure;
    try {
        const auto cached = caches->memberAvatars.constFind(userUuid);
        if (cached != caches->memberAvatars.constEnd())
            co_return copyOf(place.dataDir, cached->localAvatar, cached->localAvatarBinary);
        // Not a conditional expression: GCC 12 miscompiles co_await inside one.
        QString avatarUuid = chat.avatarUuid;
        if (userUuid != chat.userUuid)
            avatarUuid = co_await latestMemberAvatarUuid(chat.chatUuid, userUuid);
        co_return co_await fetchMemberAvatar(caches, place, chat, userUuid, avatarUuid, avatarUuid);
    } catch (...) {
        failure = std::current_exception();
    }
    reportMemberAvatarError(place.context, failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalCopy>> memberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, std::optional<MemberEntry> entry) {
    if (!entry)
        co_return std::nullopt;
    std::exception_ptr failure;
    try {
        const auto cached = caches->memberAvatars.constFind(entry->userUuid);
        if (cached != caches->memberAvatars.constEnd())
            co_return copyOf(place.dataDir, cached->localAvatar, cached->localAvatarBinary);
        co_return co_await fetchMemberAvatar(caches, place, chat, entry->userUuid, entry->avatarUuid,
                                             QString());
    } catch (...) {
        failure = std::current_exception();
    }
    reportMemberAvatarError(place.context, failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalCopy>> messageThumbnail(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                       ChatRow chat, MessageRecord record) {
    std::exception_ptr failure;
    try {
        if (record.localThumbnail && record.localThumbnail->startsWith(kPendingPrefix))
            co_return LocalCopy{record.localThumbnail->mid(kPendingPrefix.size()), std::nullopt};
        const auto cached = caches->thumbnailCache.constFind(record.messageUuid);
        if (cached != caches->thumbnailCache.constEnd())
            co_return copyOf(place.dataDir, cached->localFile, cached->localFileBinary);
        const QString thumbnailUuid = record.thumbnailUuid.value_or(QString());
        if (thumbnailUuid.isEmpty())
            co_return std::nullopt;
        requireDataDir(place.dataDir);
        if (hasBytes(record.localThumbnailBinary) || hasLocalFile(place.dataDir, record.localThumbnail)) {
            caches->thumbnailCache.insert(record.messageUuid,
                                          {record.localThumbnail, record.localThumbnailBinary});
            co_return copyOf(place.dataDir, record.localThumbnail, record.localThumbnailBinary);
        }
        const QString name = co_await downloadInto(place, chat, record.userUuid, QStringLiteral("image"),
                                                   thumbnailUuid, lastPathComponent(thumbnailUuid));
        co_await updateMessageLocalFiles(chat.chatUuid, record.messageUuid, record.localFile,
                                         record.localFileBinary, name, std::nullopt);
        caches->thumbnailCache.insert(record.messageUuid, {name, std::nullopt});
        co_return LocalCopy{localPath(place.dataDir, name), std::nullopt};
    } catch (...) {
        failure = std::current_exception();
    }
    reportThumbnailError(place.context, failure);
    co_return std::nullopt;
}

QCoro::Task<std::optional<LocalCopy>> messageImage(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, MessageRecord record) {
    std::exception_ptr failure;
    try {
        // An own message not yet echoed: the picked file itself.
        if (record.localFile && record.localFile->startsWith(kPendingPrefix))
            co_return LocalCopy{record.localFile->mid(kPendingPrefix.size()), std::nullopt};
        const auto cached = caches->imageCache.constFind(record.messageUuid);
        if (cached != caches->imageCache.constEnd())
            co_return copyOf(place.dataDir, cached->localFile, cached->localFileBinary);
        const QString fileUuid = record.fileUuid.value_or(QString());
        if (fileUuid.isEmpty())
            co_return std::nullopt;
        requireDataDir(place.dataDir);
        if (hasBytes(record.localFileBinary) || hasLocalFile(place.dataDir, record.localFile)) {
            caches->imageCache.insert(record.messageUuid, {record.localFile, record.localFileBinary});
            co_return copyOf(place.dataDir, record.localFile, record.localFileBinary);
        }
        // A copy under the expected name counts even when the row does not name it yet.
        const QString name =
            lastPathComponent(fileUuid) + u'.' + localFileExtension(record.fileName.value_or(QString()));
        QString stored = name;
        if (!hasLocalFile(place.dataDir, name))
            stored =
                co_await downloadInto(place, chat, record.userUuid, QStringLiteral("image"), fileUuid, name);
        // The thumbnail columns share the statement; they keep what the record has.
        co_await updateMessageLocalFiles(chat.chatUuid, record.messageUuid, stored, std::nullopt,
                                         record.localThumbnail, record.localThumbnailBinary);
        caches->imageCache.insert(record.messageUuid, {stored, std::nullopt});
        co_return LocalCopy{localPath(place.dataDir, stored), std::nullopt};
    } catch (...) {
        failure = std::current_exception();
    }
    reportImageError(place.context, failure);
    co_return std::nullopt;
}

QCoro::Task<void> downloadVideo(std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat,
                                MessageRecord record) {
    const QString messageUuid = record.messageUuid;
    setVideoDownloadState(*caches, place, messageUuid, [](VideoCacheEntry& entry) { entry.downloading = 0; });
    std::exception_ptr failure;
    try {
        requireDataDir(place.dataDir);
        const QString fileUuid = record.fileUuid.value_or(QString());
        const QString name =
            lastPathComponent(fileUuid) + u'.' + localFileExtension(record.fileName.value_or(QString()));
        const DownloadProgress progress = [caches, place, messageUuid](qint64 received,
                                                                       std::optional<qint64> contentLength) {
            if (!contentLength || *contentLength <= 0)
                throw Failure(QStringLiteral("The video's reply has no Content-Length"),
                              FailureKind::Decoding);
            const int percent = int(double(received) * 100.0 / double(*contentLength));
            setVideoDownloadState(*caches, place, messageUuid,
                                  [percent](VideoCacheEntry& entry) { entry.downloading = percent; });
        };
        const QString stored = co_await downloadInto(place, chat, record.userUuid, QStringLiteral("video"),
                                                     fileUuid, name, progress);
        co_await updateMessageLocalFiles(chat.chatUuid, messageUuid, stored, std::nullopt,
                                         record.localThumbnail, record.localThumbnailBinary);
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
