// The store reads, uploads and media operations the conversation screen uses, gathered so that a
// test can replace any of them. What writes the message tables is the pipeline's, not these.
#pragma once

#include "api/api_client.h"
#include "media/video_probe.h"
#include "model/message_record.h"
#include "store/database.h"
#include "transfer/sealed_file_stream.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <qcorotask.h>

namespace vesk {

// A file picked for sending: its path, its length and its own name as the picker reports it.
struct PickedFile {
    QString path;
    qint64 length = 0;
    QString name;
};

struct UploadRequest {
    PickedFile source;
    QString kind; // "image", "video" or "file"
    QString chatUuid;
    QString token;
    FileSealing sealing; // the chat's Key and the sender's identity in the chat
    // Empty for an upload without progress (a video's thumbnail).
    UploadProgress progress;
};

struct ChatServices {
    std::function<QCoro::Task<QString>()> appDataDir;
    std::function<QCoro::Task<std::optional<QString>>(QString chatUuid)> loadDraft;
    std::function<QCoro::Task<void>(QString chatUuid, QString text)> saveDraft;
    std::function<QCoro::Task<SqlRows>()> loadStickers;
    std::function<QCoro::Task<QStringList>(QString chatUuid)> loadBlockedUsers;
    std::function<QCoro::Task<std::optional<QString>>(QString localFile, QString chatUuid)>
        findUploadedSticker;
    std::function<QCoro::Task<void>(QString localFile, QString chatUuid, QString fileUuid)>
        insertStickerOnChat;

    // Newest 100 rows, or the 100 rows below `before`, newest first.
    std::function<QCoro::Task<QList<MessageRecord>>(QString chatUuid, std::optional<QString> before)>
        loadLocalPage;
    std::function<QCoro::Task<QStringList>(QString chatUuid)> loadGapMarkers;

    std::function<QCoro::Task<QString>(UploadRequest request)> uploadSealedFile;
    std::function<QCoro::Task<VideoInfo>(QString path)> probeVideo;
    // Writes a thumbnail of the video's first frame off the UI thread and gives its path.
    std::function<QCoro::Task<QString>(QString videoPath, int width, int height)> writeVideoThumbnail;

    static ChatServices engineDefaults();
};

// Calls a service through a copy kept in the call's own frame: the conversation that asked may be
// destroyed while the call is suspended, and a service that is itself a coroutine lambda would then
// resume inside a destroyed closure.
template <typename R, typename... Params, typename... Args>
QCoro::Task<R> callService(std::function<QCoro::Task<R>(Params...)> service, Args... args) {
    co_return co_await service(std::move(args)...);
}

} // namespace vesk
