// Uploads to the upload host and downloads from the file host, as sealed file streams. Each
// transfer has an HTTP client of its own and no time-out: a large file may take as long as it takes.
#pragma once

#include "transfer/sealed_file_stream.h"

#include <functional>
#include <optional>
#include <QByteArray>
#include <qcorotask.h>
#include <QString>

namespace vesk {

// The file to upload: a path, or bytes held in memory.
struct UploadSource {
    QString path;
    std::optional<QByteArray> bytes;

    static UploadSource fromPath(QString path) { return {std::move(path), std::nullopt}; }
    static UploadSource fromBytes(QByteArray bytes) { return {QString(), std::move(bytes)}; }
};

// PUT on the upload host, the body sealed block by block as it is sent. Returns the reply's body
// text: the UUID under which the file host keeps the file. A status other than 200 throws the
// body text (kind HttpStatus); a file that cannot be read throws its error and ends the request.
QCoro::Task<QString> uploadSealedFile(UploadSource source, QString kind, QString chatUuid, QString token,
                                      FileSealing sealing, UploadProgress progress = {});

// The most a download into memory may hold (avatars and the like); a larger file is refused before
// it is read.
inline constexpr qint64 kMemoryDownloadLimit = 8 * 1024 * 1024;

// Where a download goes: a name in the data directory, or memory.
struct DownloadDestination {
    QString dataDir; // empty: memory
    QString name;

    static DownloadDestination file(QString dataDir, QString name) {
        return {std::move(dataDir), std::move(name)};
    }
    static DownloadDestination memory() { return {}; }
    bool inMemory() const { return dataDir.isEmpty(); }
};

struct DownloadResult {
    QString name;     // the local name in the data directory, for a file destination
    QByteArray bytes; // the opened bytes, for a memory destination
};

// Called after each sealed block has arrived, before it is opened: the sealed bytes received so far
// and the reply's Content-Length, when it has one. A receiver that throws fails the download.
using DownloadProgress = std::function<void(qint64 received, std::optional<qint64> contentLength)>;

// GET on the file host of /ChatUUID/segment/UUID. Opens the boxes as they arrive, off the UI thread
// and in order; a file destination is written to a new temporary file that replaces the destination
// name only once the whole file is open. A status other than 200 throws the body text (kind
// HttpStatus). A box that is cut short or sealed under another identity throws kind Sealing; so does
// a stream of another length than the reply's Content-Length or `plainSize` (the file's length, a
// message's Size, where the caller knows it) calls for, since a stream cut at a box boundary opens
// cleanly. A memory destination over kMemoryDownloadLimit throws kind Range before it is read.
// A failed download leaves no file.
QCoro::Task<DownloadResult> downloadSealedFile(QString chatUuid, QString segment, QString fileUuid,
                                               QString token, FileSealing sealing,
                                               DownloadDestination destination,
                                               DownloadProgress progress = {},
                                               std::optional<qint64> plainSize = std::nullopt);

} // namespace vesk
