/*
 * Copies a file message's attachment out through the platform's saver, taking the first source
 * that works: bytes held in the record, a file under the data directory, or a sealed download into
 * that directory. saveAttachment does this and throws on failure, while onSaveAttachment wraps it
 * and turns the outcome into a dialog or a snack. Disk copies go through saveInto, which runs the
 * saver on the thread pool and rethrows its error text as a Failure. FileSaveState carries the
 * percent between a running download and the rows that draw its ring.
 */
#include "file_save.h"

#include "core/failure.h"
#include "platform/gallery_saver.h"
#include "toolkit/binding.h"
#include "transfer/local_names.h"
#include "transfer/sealed_transfer.h"
#include "transfer/transfer_progress.h"
#include "ui/error_display.h"

#include <qcorofuture.h>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>
#include <stdexcept>

namespace vesk {

std::optional<int> FileSaveState::downloading(const QString& messageUuid) const {
    const auto found = downloading_.constFind(messageUuid);
    if (found == downloading_.constEnd())
        return std::nullopt;
    return *found;
}

// The signal goes out on each call, even when the percent is unchanged or there was none to
// remove, so a listener has to tolerate repeats.
void FileSaveState::setDownloading(const QString& messageUuid, std::optional<int> percent) {
    if (percent)
        downloading_.insert(messageUuid, *percent);
    else
        downloading_.remove(messageUuid);
    emit changed(messageUuid);
}

bool hasSaveControl(const MessageRecord& record) {
    return record.kind == QLatin1String("file") && !record.sending;
}

namespace {

// Outcome of one pool job. An empty failure text means success, so path counts only then.
struct Saved {
    QString path;
    QString failure;
};

GallerySaver& gallerySaver() {
    auto* saver = toolkit::service<GallerySaver>(GallerySaverService);
    if (!saver)
        throw Failure(QStringLiteral("Saving files is not available on this system"));
    return *saver;
}

// The saver blocks on the disk: it runs on the thread pool. Its exceptions are turned into text
// there, since a future carries only Qt's own exception type.
QCoro::Task<QString> saveInto(GallerySaver& saver, QString sourcePath, std::optional<QByteArray> bytes,
                              QString fileName) {
    // The path, bytes and name are copied into the job, which runs on another thread. The saver is
    // captured by reference and has to outlive the job.
    QFuture<Saved> saving = QtConcurrent::run([&saver, sourcePath, bytes, fileName]() -> Saved {
        try {
            return {bytes ? saver.saveBytes(*bytes, fileName) : saver.saveFile(sourcePath, fileName), {}};
        } catch (const std::exception& e) {
            return {{}, QString::fromUtf8(e.what())};
        } catch (...) {
            return {{}, QStringLiteral("The file could not be saved")};
        }
    });
    const Saved saved = co_await saving;
    if (!saved.failure.isEmpty())
        throw Failure(saved.failure);
    co_return saved.path;
}

// Turns the saver's refusal into a Validation failure. saveAttachment calls this for the throw
// alone and drops the returned name; saveInto later passes the original fileName.
QString checkedSaveName(GallerySaver& saver, const QString& fileName) {
    try {
        return saver.saveName(fileName);
    } catch (const std::exception& e) {
        throw Failure(QString::fromUtf8(e.what()), FailureKind::Validation);
    }
}

} // namespace

QCoro::Task<QString> saveAttachment(FileSavePlace place, ChatRow chat, MessageRecord record) {
    GallerySaver& saver = gallerySaver();
    const QString fileName = record.fileName.value_or(QString());
    // A name that cannot be saved is refused before anything is downloaded.
    checkedSaveName(saver, fileName);

    if (record.localFileBinary && !record.localFileBinary->isEmpty())
        co_return co_await saveInto(saver, QString(), *record.localFileBinary, fileName);
    if (record.localFile && !record.localFile->isEmpty() && !place.dataDir.isEmpty()) {
        QString local;
        try {
            // A stored name that localPath refuses leaves local empty, so the save falls through
            // to the download just as it does for a missing file.
            local = localPath(place.dataDir, *record.localFile);
        } catch (const Failure&) {
        }
        if (!local.isEmpty() && QFileInfo(local).isFile())
            co_return co_await saveInto(saver, local, std::nullopt, fileName);
    }

    // A relative folder would resolve against the process's working directory, so it is refused
    // like an empty one. Saving from bytes held in the record needs no folder and has returned
    // before this.
    if (place.dataDir.isEmpty() || QFileInfo(place.dataDir).isRelative())
        throw Failure(QStringLiteral("The application data folder is not known yet"));
    if (!record.fileUuid || record.fileUuid->isEmpty())
        throw Failure(QStringLiteral("The message names no file to download"), FailureKind::Validation);
    const QString messageUuid = record.messageUuid;
    // The state object can be destroyed while the download is awaited. The QPointer then turns
    // null, which is why each use below tests it.
    const QPointer<FileSaveState> progress = place.progress;
    // Zero is a real entry, not "none": the ring shows before the first block arrives, and
    // MediaRowsContent::saveFile sees that a download is running.
    if (progress)
        progress->setDownloading(messageUuid, 0);
    // The exception is held rather than left to propagate, so that the percent is removed on
    // success and failure alike before it is rethrown.
    std::exception_ptr failure;
    QString saved;
    try {
        const QString name = lastPathComponent(*record.fileUuid) + u'.' + localFileExtension(fileName);
        const DownloadProgress onBlock = [progress, messageUuid](qint64 received,
                                                                 std::optional<qint64> contentLength) {
            // A block whose percent cannot be worked out raises a Decoding failure from inside the
            // callback instead of updating the ring.
            const std::optional<int> percent = transferPercent(received, contentLength);
            if (!percent)
                throw Failure(QStringLiteral("The file host did not announce the file's length"),
                              FailureKind::Decoding);
            if (progress)
                progress->setDownloading(messageUuid, *percent);
        };
        const FileSealing sealing{chat.key, chat.chatUuid, record.userUuid};
        const DownloadResult result = co_await downloadSealedFile(
            chat.chatUuid, QStringLiteral("file"), *record.fileUuid, place.token, sealing,
            DownloadDestination::file(place.dataDir, name), onBlock, record.size);
        // The path uses the name reported by the download, not the one requested. The copy stays
        // inside the try, so the ring remains until it has finished.
        saved = co_await saveInto(saver, localPath(place.dataDir, result.name), std::nullopt, fileName);
    } catch (...) {
        failure = std::current_exception();
    }
    if (progress)
        progress->setDownloading(messageUuid, std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
    co_return saved;
}

// Ends every failure here, so a caller may drop the returned task. The context can be closed
// during the wait; then no dialog or snack appears, but the save still runs on and its path is
// returned.
QCoro::Task<QString> onSaveAttachment(QPointer<QWidget> context, bool isChinese, FileSavePlace place,
                                      ChatRow chat, MessageRecord record) {
    QString saved;
    std::exception_ptr failure;
    try {
        saved = co_await saveAttachment(std::move(place), std::move(chat), std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (context)
            showErrorDialog(context, errorText(failure));
        co_return QString();
    }
    if (context)
        showSnackMessage(context, isChinese ? QStringLiteral("已保存") : QStringLiteral("Saved"));
    co_return saved;
}

} // namespace vesk
