#include "sealed_transfer.h"

#include "net/network_failure.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "net/tls.h"
#include "transfer/local_names.h"

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <deque>
#include <exception>
#include <filesystem>
#include <limits>
#include <QBuffer>
#include <qcorofuture.h>
#include <qcoronetworkreply.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <QThreadPool>
#include <QTimer>
#include <system_error>

namespace vesk {

namespace {

// How much of a download Qt may hold before this side has read it: enough to keep the socket busy
// while a box is opened and written, small enough to keep a large file out of memory.
constexpr qint64 kDownloadReadBuffer = 8 * kCipherBlockSize;
// Boxes read from the socket and not yet opened: enough to keep the opening thread busy while the
// UI thread reads, few enough to keep a large file out of memory.
constexpr int kBoxesInFlight = 4;

using Query = QList<std::pair<QString, QString>>;

QUrl transferUrl(const QString& host, const QByteArray& encodedPath, const Query& query) {
    QByteArray text = "https://" + host.toUtf8() + encodedPath;
    char separator = '?';
    for (const auto& [name, value] : query) {
        text += separator + QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        separator = '&';
    }
    QUrl url = QUrl::fromEncoded(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw Failure(QStringLiteral("The address of the host \"%1\" is not usable").arg(host),
                      FailureKind::Validation);
    return url;
}

// The HTTP client of one transfer. It goes once the transfer ends; a reply still running is
// stopped first, so nothing more is read.
class TransferClient {
public:
    TransferClient() : manager_(new QNetworkAccessManager) {}
    ~TransferClient() {
        if (reply_ && reply_->isRunning())
            reply_->abort();
        manager_->deleteLater();
    }
    TransferClient(const TransferClient&) = delete;
    TransferClient& operator=(const TransferClient&) = delete;

    QNetworkAccessManager& manager() { return *manager_; }
    QNetworkReply* track(QNetworkReply* reply) {
        reply_ = reply;
        return reply;
    }

private:
    QNetworkAccessManager* manager_;
    QPointer<QNetworkReply> reply_;
};

// Resumes when the reply has bytes to read or has finished.
class ReplyActivity {
public:
    explicit ReplyActivity(QNetworkReply* reply) : reply_(reply) {}
    // A download that goes away while it waits aborts its reply, which emits finished: nothing
    // may resume it then.
    ~ReplyActivity() {
        QObject::disconnect(readyRead_);
        QObject::disconnect(finished_);
    }
    bool await_ready() const { return reply_->bytesAvailable() > 0 || reply_->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) {
        auto wake = [this, awaiting] {
            QObject::disconnect(readyRead_);
            QObject::disconnect(finished_);
            awaiting.resume();
        };
        readyRead_ = QObject::connect(reply_, &QNetworkReply::readyRead, reply_, wake);
        finished_ = QObject::connect(reply_, &QNetworkReply::finished, reply_, wake);
    }
    void await_resume() const {}

private:
    QNetworkReply* reply_;
    QMetaObject::Connection readyRead_;
    QMetaObject::Connection finished_;
};

// The body of a reply other than status 200, or the network failure that ended it.
Failure replyFailure(QNetworkReply& reply) {
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200)
        return Failure(QString::fromUtf8(reply.readAll()), FailureKind::HttpStatus);
    if (reply.error() != QNetworkReply::NoError)
        return networkFailure(reply);
    return Failure(QStringLiteral("No HTTP reply from %1").arg(reply.url().host()), FailureKind::HttpSocket);
}

std::filesystem::path fsPath(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

// Replaces `to` with the complete file `from`; returns the failure's text, or nothing. Across file
// systems the file is first copied next to its destination, so the destination name never holds a
// partial file. Runs off the UI thread: the copy may take as long as the file is large.
std::optional<QString> moveIntoPlace(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (!error)
        return std::nullopt;
    if (error == std::errc::cross_device_link) {
        const QString staging = QFileInfo(to).dir().filePath(QStringLiteral(".%1.part").arg(newUuidV4()));
        if (QFile::copy(from, staging)) {
            std::filesystem::rename(fsPath(staging), fsPath(to), error);
            if (!error) {
                QFile::remove(from);
                return std::nullopt;
            }
        } else {
            error = std::make_error_code(std::errc::io_error);
        }
        QFile::remove(staging);
    }
    return QStringLiteral("Cannot move the download to %1: %2")
        .arg(to, QString::fromStdString(error.message()));
}

// The temporary file of one download: named by a new UUID, readable by this user only, and
// removed unless it was moved into place. Written by the thread that opens the boxes.
class TemporaryDownload {
public:
    TemporaryDownload() : file_(QDir::temp().filePath(newUuidV4())) {
        if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw Failure(QStringLiteral("Cannot create the temporary file %1: %2")
                              .arg(file_.fileName(), file_.errorString()));
    }
    ~TemporaryDownload() {
        if (!moved_) {
            file_.close();
            file_.remove();
        }
    }
    TemporaryDownload(const TemporaryDownload&) = delete;
    TemporaryDownload& operator=(const TemporaryDownload&) = delete;

    void write(const char* data, qint64 size) {
        if (file_.write(data, size) != size)
            throw Failure(QStringLiteral("Cannot write the temporary file %1: %2")
                              .arg(file_.fileName(), file_.errorString()));
    }
    QCoro::Task<void> moveTo(QString path) {
        if (!file_.flush())
            throw Failure(QStringLiteral("Cannot write the temporary file %1: %2")
                              .arg(file_.fileName(), file_.errorString()));
        file_.close();
        const std::optional<QString> failure =
            co_await QtConcurrent::run(moveIntoPlace, file_.fileName(), std::move(path));
        if (failure)
            throw Failure(*failure);
        moved_ = true;
    }

private:
    QFile file_;
    bool moved_ = false;
};

// Opens the boxes of one download on a thread of its own, one after another in the order they
// arrived, and appends the plain bytes to the temporary file or to memory, while the UI thread
// goes on reading the socket. At most kBoxesInFlight boxes wait to be opened.
class BoxOpener {
public:
    BoxOpener(FileSealing sealing, TemporaryDownload* file) : sealing_(std::move(sealing)), file_(file) {
        pool_.setMaxThreadCount(1);
    }
    // Whatever is still queued is dropped; the box being opened is finished first.
    ~BoxOpener() {
        stopping_ = true;
        pool_.waitForDone();
    }
    BoxOpener(const BoxOpener&) = delete;
    BoxOpener& operator=(const BoxOpener&) = delete;

    // Queues a box, first waiting while the queue is full; throws the failure of an earlier box.
    QCoro::Task<void> open(QByteArray box) {
        while (pending_.size() >= size_t(kBoxesInFlight))
            co_await settleOldest();
        pending_.push_back(QtConcurrent::run(&pool_, [this, box = std::move(box)] { return openNow(box); }));
    }
    // Waits until every box is open; throws the first failure.
    QCoro::Task<void> finish() {
        while (!pending_.empty())
            co_await settleOldest();
    }

    // Valid once finish() has returned.
    qint64 opened() const { return opened_; }
    QByteArray takeMemory() { return std::move(memory_); }

private:
    QCoro::Task<void> settleOldest() {
        QFuture<std::exception_ptr> oldest = pending_.front();
        const std::exception_ptr failure = co_await oldest;
        pending_.pop_front();
        if (failure)
            std::rethrow_exception(failure);
    }

    // On the opening thread only.
    std::exception_ptr openNow(const QByteArray& box) {
        if (stopping_ || failed_)
            return nullptr;
        try {
            const qsizetype length = openBlockInto(sealing_, box, plain_.data());
            if (file_)
                file_->write(plain_.constData(), length);
            else
                memory_.append(plain_.constData(), length);
            opened_ += length;
            return nullptr;
        } catch (...) {
            failed_ = true;
            return std::current_exception();
        }
    }

    const FileSealing sealing_;
    TemporaryDownload* const file_;
    QByteArray plain_{kPlainBlockSize, Qt::Uninitialized};
    QByteArray memory_;
    qint64 opened_ = 0;
    bool failed_ = false;
    std::atomic<bool> stopping_ = false;
    std::deque<QFuture<std::exception_ptr>> pending_;
    QThreadPool pool_;
};

} // namespace

QCoro::Task<QString> uploadSealedFile(UploadSource source, QString kind, QString chatUuid, QString token,
                                      FileSealing sealing, UploadProgress progress) {
    std::unique_ptr<QIODevice> device;
    qint64 length = 0;
    if (source.bytes) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(*source.bytes);
        buffer->open(QIODevice::ReadOnly);
        length = buffer->size();
        device = std::move(buffer);
    } else {
        auto file = std::make_unique<QFile>(source.path);
        if (!file->open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("Cannot open %1: %2").arg(source.path, file->errorString()));
        length = file->size();
        device = std::move(file);
    }

    const Query query{{QStringLiteral("ChatUUID"), chatUuid},
                      {QStringLiteral("Kind"), kind},
                      {QStringLiteral("Token"), token}};
    QNetworkRequest request = serviceRequest(transferUrl(appConfig().uploadHost, "/", query));
    request.setTransferTimeout(0);
    request.setHeader(QNetworkRequest::ContentLengthHeader, uploadContentLength(length));
    // Without this Qt reads the whole body into memory before sending.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);

    TransferClient client;
    QNetworkReply* reply = nullptr;
    SealingUploadBody* body = nullptr;
    if (length == 0) {
        // An empty file is an empty stream: nothing to seal, the body is complete at once.
        reply = client.track(client.manager().put(request, QByteArray()));
        if (progress.markUploadDone)
            progress.markUploadDone();
    } else {
        // Shared with the body, which the HTTP client may hold a little longer than this frame.
        auto running = std::make_shared<QPointer<QNetworkReply>>();
        body = new SealingUploadBody(std::move(device), length, std::move(sealing), std::move(progress),
                                     [running](const QString&) {
                                         // Qt usually ends the reply itself on the failed read; if it
                                         // did not, the server would wait for the rest of Content-Length.
                                         if (QNetworkReply* reply = *running)
                                             QTimer::singleShot(0, reply, [running] {
                                                 if (*running && (*running)->isRunning())
                                                     (*running)->abort();
                                             });
                                     });
        body->setParent(&client.manager());
        reply = client.track(client.manager().put(request, body));
        *running = reply;
    }

    if (!reply->isFinished())
        co_await reply;
    if (body && body->failed())
        throw Failure(body->failure());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isConnectionError(reply->error()) && !(status.isValid() && status.toInt() != 200))
        throw networkFailure(*reply);
    if (!status.isValid())
        throw replyFailure(*reply);
    const QString text = QString::fromUtf8(reply->readAll());
    if (status.toInt() != 200)
        throw Failure(text, FailureKind::HttpStatus);
    co_return text;
}

QCoro::Task<DownloadResult> downloadSealedFile(QString chatUuid, QString segment, QString fileUuid,
                                               QString token, FileSealing sealing,
                                               DownloadDestination destination, DownloadProgress progress,
                                               std::optional<qint64> plainSize) {
    // The name is checked before anything is fetched.
    const QString finalPath =
        destination.inMemory() ? QString() : localPath(destination.dataDir, destination.name);
    const auto tooLargeForMemory = [] {
        return Failure(QStringLiteral("The file is larger than the %1 MiB a download into memory may hold.")
                           .arg(kMemoryDownloadLimit / (1024 * 1024)),
                       FailureKind::Range);
    };
    if (destination.inMemory() && plainSize && *plainSize > kMemoryDownloadLimit)
        throw tooLargeForMemory();

    const QByteArray path = '/' + QUrl::toPercentEncoding(chatUuid) + '/' + QUrl::toPercentEncoding(segment) +
                            '/' + QUrl::toPercentEncoding(fileUuid);
    const Query query{{QStringLiteral("Token"), token}};
    QNetworkRequest request = serviceRequest(transferUrl(appConfig().fileHost, path, query));
    request.setTransferTimeout(0);

    TransferClient client;
    QNetworkReply* reply = client.track(client.manager().get(request));
    reply->setReadBufferSize(kDownloadReadBuffer);

    {
        ReplyActivity first(reply);
        co_await first;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() != 200) {
        // The whole error text is wanted; it is short.
        reply->setReadBufferSize(0);
        if (!reply->isFinished())
            co_await reply;
        throw replyFailure(*reply);
    }

    std::optional<qint64> contentLength;
    const QVariant lengthHeader = reply->header(QNetworkRequest::ContentLengthHeader);
    if (lengthHeader.isValid())
        contentLength = lengthHeader.toLongLong();

    // The most this reply may bring; a longer one is refused as soon as it shows, before it is read.
    qint64 acceptable = std::numeric_limits<qint64>::max();
    if (plainSize) {
        acceptable = uploadContentLength(*plainSize);
        if (contentLength && *contentLength != acceptable)
            throw Failure(QStringLiteral("The file host announces %1 bytes where the sealed file has %2.")
                              .arg(*contentLength)
                              .arg(acceptable),
                          FailureKind::Sealing);
    }
    if (destination.inMemory()) {
        acceptable = std::min(acceptable, uploadContentLength(kMemoryDownloadLimit));
        if (contentLength && *contentLength > acceptable)
            throw tooLargeForMemory();
    }

    // The pipeline goes before the file it writes: it finishes its box before the file is removed.
    std::optional<TemporaryDownload> temporary;
    if (!destination.inMemory())
        temporary.emplace();
    BoxOpener opener(std::move(sealing), temporary ? &*temporary : nullptr);
    QByteArray box(kCipherBlockSize, Qt::Uninitialized);
    qint64 filled = 0;
    qint64 received = 0;

    for (bool finished = false; !finished;) {
        finished = reply->isFinished();
        while (reply->bytesAvailable() > 0) {
            const qint64 got = reply->read(box.data() + filled, kCipherBlockSize - filled);
            if (got <= 0)
                break;
            filled += got;
            received += got;
            if (received > acceptable) {
                // A reply without Content-Length; the memory limit is the only one without a size.
                if (!plainSize)
                    throw tooLargeForMemory();
                throw Failure(QStringLiteral("The sealed file is longer than the %1 bytes of its message.")
                                  .arg(*plainSize),
                              FailureKind::Sealing);
            }
            if (filled == kCipherBlockSize) {
                if (progress)
                    progress(received, contentLength);
                filled = 0;
                co_await opener.open(std::exchange(box, QByteArray(kCipherBlockSize, Qt::Uninitialized)));
            }
        }
        if (!finished && !reply->isFinished()) {
            ReplyActivity activity(reply);
            co_await activity;
        }
    }
    if (reply->error() != QNetworkReply::NoError)
        throw networkFailure(*reply);
    if (filled > 0) {
        if (progress)
            progress(received, contentLength);
        if (filled < kSealedBoxOverhead)
            throw Failure(QStringLiteral("The sealed file ends inside a box."), FailureKind::Sealing);
        box.truncate(filled);
        co_await opener.open(std::move(box));
    }
    co_await opener.finish();

    // Every box that arrived opened; a stream cut at a box boundary is still not the whole file.
    if (contentLength && received != *contentLength)
        throw Failure(
            QStringLiteral("The sealed file ended after %1 of the %2 bytes the file host announced.")
                .arg(received)
                .arg(*contentLength),
            FailureKind::Sealing);
    if (plainSize && opener.opened() != *plainSize)
        throw Failure(QStringLiteral("The sealed file holds %1 bytes where its message names %2.")
                          .arg(opener.opened())
                          .arg(*plainSize),
                      FailureKind::Sealing);

    DownloadResult result;
    if (temporary) {
        co_await temporary->moveTo(finalPath);
        result.name = QFileInfo(finalPath).fileName();
    } else {
        result.bytes = opener.takeMemory();
    }
    co_return result;
}

} // namespace vesk
