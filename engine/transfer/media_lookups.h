// The local copies of chat avatars, member avatars, thumbnails, images and videos. Each lookup
// looks in its screen's cache, then at the copy the database names, and downloads only when both
// fail. The lookups report their own failures after the frame, tagged with their place, and give
// none, so that the screen shows its placeholder.
#pragma once

#include "model/chat_row.h"
#include "model/message_record.h"

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <qcorotask.h>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace vesk {

// What a lookup yields: a file (an absolute path) or bytes held in memory.
struct LocalCopy {
    QString path;
    std::optional<QByteArray> bytes;

    bool operator==(const LocalCopy&) const = default;
};

struct ChatAvatarCacheEntry {
    std::optional<QString> localChatAvatar;
    std::optional<QByteArray> localChatAvatarBinary;
};
// The home screen's chat avatars, by ChatUUID.
using ChatAvatarCache = QHash<QString, ChatAvatarCacheEntry>;

struct MemberAvatarEntry {
    QString avatarUuid; // empty in the members screen's cache
    std::optional<QString> localAvatar;
    std::optional<QByteArray> localAvatarBinary;
};

struct MediaCacheEntry {
    std::optional<QString> localFile;
    std::optional<QByteArray> localFileBinary;
};

struct VideoCacheEntry {
    std::optional<int> downloading; // the whole percent received while a download runs
    std::optional<QString> localFile;
    std::optional<QByteArray> localFileBinary;
    std::shared_ptr<QObject> videoController; // the player, once the screen made one
};

// The caches of a screen, kept with its state and dropped with it. A lookup keeps them alive
// until it ends.
struct MediaCaches {
    QHash<QString, MemberAvatarEntry> memberAvatars; // by UserUUID
    QHash<QString, MediaCacheEntry> thumbnailCache;  // by MessageUUID
    QHash<QString, MediaCacheEntry> imageCache;      // by MessageUUID
    QHash<QString, VideoCacheEntry> videoCache;      // by MessageUUID
};

// The screen a lookup serves.
struct MediaPlace {
    QString dataDir;
    QString token;
    QPointer<QWidget> context;          // where failure reports open
    std::function<void()> stateUpdated; // a state update of the screen (video downloads)
    bool isChinese = false;             // for the texts of the players it makes
};

// A member of the members screen's list.
struct MemberEntry {
    QString userUuid;
    QString avatarUuid;
};

// The chat's avatar for the home screen's chat list, kept in the cache. A download sets the chat's
// LocalChatAvatar in the database and then calls onStored, so that the caller's rows follow.
// Failures are reported "mca:"; a failed chat avatar is not fetched again for a while.
QCoro::Task<std::optional<LocalCopy>>
chatAvatar(MediaPlace place, std::shared_ptr<ChatAvatarCache> cache, ChatRow row,
           std::function<void(const QString& chatUuid, const QString& localName)> onStored = {});

// A member's avatar by UserUUID (conversation and search screens): this user's own avatar from the
// chat row, another member's as named in their newest stored message. Failures are reported "mua:".
QCoro::Task<std::optional<LocalCopy>> memberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, QString userUuid);
// A member entry's avatar (members screen); no entry gives none.
QCoro::Task<std::optional<LocalCopy>> memberAvatar(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, std::optional<MemberEntry> entry);

// A video's thumbnail ("mt:") and an image ("mi:") of a message.
QCoro::Task<std::optional<LocalCopy>> messageThumbnail(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                       ChatRow chat, MessageRecord record);
QCoro::Task<std::optional<LocalCopy>> messageImage(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                   ChatRow chat, MessageRecord record);

// Downloads a message's video, keeping its videoCache entry's progress current; throws its failure.
QCoro::Task<void> downloadVideo(std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat,
                                MessageRecord record);

// After the frame in progress: the error dialog on the context with the lookup's tag.
void reportChatAvatarError(QWidget* context, std::exception_ptr error);
void reportMemberAvatarError(QWidget* context, std::exception_ptr error);
void reportThumbnailError(QWidget* context, std::exception_ptr error);
void reportImageError(QWidget* context, std::exception_ptr error);

} // namespace vesk
