#include "sealed_transfer.h"

#include "net/network_failure.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "net/tls.h"
#include "transfer/local_names.h"

#include <coroutine>
#include <filesystem>
#include <QBuffer>
#include <qcoronetworkreply.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <system_error>

namespace vesk {

namespace {

// How much of a download Qt may hold before this side has read it: enough to keep the socket busy
// while a box is opened and written, small enough to keep a large file out of memory.
constexpr qint64 kDownloadReadBuffer = 8 * kCipherBlockSize;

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

// Replaces `to` with the complete file `from`. Across file systems the file is first copied next
// to its destination, so the destination name never holds a partial file.
void moveIntoPlace(const QString& from, const QString& to) {
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    if (!error)
        return;
    if (error == std::errc::cross_device_link) {
        const QString staging = QFileInfo(to).dir().filePath(QStringLiteral(".%1.part").arg(newUuidV4()));
        if (QFile::copy(from, staging)) {
            std::filesystem::rename(fsPath(staging), fsPath(to), error);
            if (!error) {
                QFile::remove(from);
                return;
            }
        } else {
            error = std::make_error_code(std::errc::io_error);
        }
        QFile::remove(staging);
    }
    throw Failure(QStringLiteral("Cannot move the download to %1: %2")
                      .arg(to, QString::fromStdString(error.message())));
}

// The temporary file of one download: named by a new UUID, readable by this user only, and
// removed unless it was moved into place.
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
    void moveTo(const QString& path) {
        if (!file_.flush())
            throw Failure(QStringLiteral("Cannot write the temporary file %1: %2")
                              .arg(file_.fileName(), file_.errorString()));
        file_.close();
        moveIntoPlace(file_.fileName(), path);
        moved_ = true;
    }

private:
    QFile file_;
    bool moved_ = false;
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
                                               DownloadDestination destination, DownloadProgress progress) {
    // The name is checked before anything is fetched.
    const QString finalPath =
        destination.inMemory() ? QString() : localPath(destination.dataDir, destination.name);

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

    std::optional<TemporaryDownload> temporary;
    if (!destination.inMemory())
        temporary.emplace();
    DownloadResult result;
    QByteArray box(kCipherBlockSize, Qt::Uninitialized);
    QByteArray plain(kPlainBlockSize, Qt::Uninitialized);
    qint64 filled = 0;
    qint64 received = 0;

    const auto openBlock = [&] {
        if (progress)
            progress(received, contentLength);
        if (filled < kSealedBoxOverhead)
            throw Failure(QStringLiteral("The sealed file ends inside a box."), FailureKind::Sealing);
        const qsizetype opened = openBoxInto(sealing.key, sealing.chatUuid, sealing.userUuid,
                                             QByteArrayView(box.constData(), filled), plain.data());
        if (temporary)
            temporary->write(plain.constData(), opened);
        else
            result.bytes.append(plain.constData(), opened);
        filled = 0;
    };
    const auto drain = [&] {
        while (reply->bytesAvailable() > 0) {
            const qint64 got = reply->read(box.data() + filled, kCipherBlockSize - filled);
            if (got <= 0)
                break;
            filled += got;
            received += got;
            if (filled == kCipherBlockSize)
                openBlock();
        }
    };

    for (;;) {
        drain();
        if (reply->isFinished())
            break;
        ReplyActivity activity(reply);
        co_await activity;
    }
    drain();
    if (reply->error() != QNetworkReply::NoError)
        throw networkFailure(*reply);
    if (filled > 0)
        openBlock();

    if (temporary) {
        temporary->moveTo(finalPath);
        result.name = QFileInfo(finalPath).fileName();
    }
    co_return result;
}

} // namespace vesk
