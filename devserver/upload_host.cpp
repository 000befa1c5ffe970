/*
 * Takes one file per PUT: the handler checks account, chat membership, size and quota, then gives
 * the connection a sink that receives the body. The sink writes to a temporary file; on finish it
 * renames the file into place, stores its row and replies with the UUID, and on abort it discards
 * the file. The host and its sinks share one map of reserved bytes, so parallel uploads count
 * against the quota before they have a row.
 */
#include "upload_host.h"

#include "auth.h"
#include "file_kinds.h"
#include "ids.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace vesk::devserver {

namespace {

// Writes the body to a temporary file that becomes the stored file only when the whole body
// has arrived and its row is stored.
class UploadSink : public BodySink {
public:
    UploadSink(Store& store, QString path, QString fileUuid, StoredFile file, qint64 account,
               QHash<qint64, qint64>& reserved)
        : store_(store), path_(std::move(path)), fileUuid_(std::move(fileUuid)), file_(std::move(file)),
          account_(account), reserved_(reserved), out_(path_) {
        // The declared size is reserved at once, before any byte arrives. The map belongs to the
        // host, which must therefore outlive its sinks.
        reserved_[account_] += file_.size;
    }
    ~UploadSink() override {
        // Gives the reservation back however the upload ended. The entry is dropped at zero, so
        // the map holds only accounts with uploads under way.
        if ((reserved_[account_] -= file_.size) <= 0)
            reserved_.remove(account_);
    }

    bool open() { return out_.open(QIODevice::WriteOnly); }
    QString error() const { return out_.errorString(); }

    std::optional<QString> write(const char* data, qint64 size) override {
        // A short write counts as a failure too, since the stored size is the declared one.
        if (out_.write(data, size) != size)
            return QStringLiteral("Storage failure: %1").arg(out_.errorString());
        return std::nullopt;
    }

    void finish(HttpConnection& connection) override {
        // The rename comes before the row, so a row is never stored for a file that failed to
        // reach its final name.
        if (!out_.commit()) {
            connection.respondText(500, QStringLiteral("Storage failure: %1").arg(out_.errorString()));
            return;
        }
        try {
            store_.insertFile(fileUuid_, file_, account_);
        } catch (const std::exception& error) {
            // Without its row the committed file would stay for good: it has a UUID name, which
            // removeLeftovers keeps.
            QFile::remove(path_);
            connection.respondText(
                500, QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
            return;
        }
        connection.respondText(200, fileUuid_);
    }

    void abort() override { out_.cancelWriting(); }

private:
    Store& store_;
    QString path_;
    QString fileUuid_;
    StoredFile file_;
    qint64 account_;
    // Bytes of the account's uploads under way, counted against its quota until they end.
    QHash<qint64, qint64>& reserved_;
    // Declared after path_, because the constructor opens it on that member. If it is destroyed
    // without a commit, QSaveFile discards the temporary file.
    QSaveFile out_;
};

} // namespace

void UploadHost::removeLeftovers(const QString& filesDir) {
    // Stored files are named by their UUID alone; anything else is a temporary file.
    const QDir dir(filesDir);
    // Run this only while no upload is under way, since a running upload's temporary file can fail
    // the name test as well.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        if (!isUuidText(name))
            QFile::remove(dir.filePath(name));
}

void UploadHost::handle(HttpConnection& connection) {
    const HttpRequest& request = connection.request();
    if (request.method != "PUT") {
        connection.respondText(405, QStringLiteral("The upload host takes PUT"));
        return;
    }
    if (!request.segments.isEmpty()) {
        connection.respondText(404, QStringLiteral("Not Found"));
        return;
    }
    try {
        const auto account = requireAccount(store_, connection);
        if (!account)
            return;
        const auto chat = requireUuidParameter(connection, u"ChatUUID");
        if (!chat)
            return;
        const QString kind = request.queryValue(u"Kind").value_or(QString());
        if (!isFileKind(kind)) {
            connection.respondText(400, QStringLiteral("Kind must be avatar, image, video or file"));
            return;
        }
        if (!store_.memberIdentity(*chat, *account)) {
            connection.respondText(403, QStringLiteral("Not a member of this chat"));
            return;
        }
        // The length must be known up front, because the size limit, the quota and the reservation
        // all use it before the body is read.
        if (!request.contentLength) {
            connection.respondText(411, QStringLiteral("Content-Length required"));
            return;
        }
        if (*request.contentLength > maxBytes_) {
            connection.respondText(413, QStringLiteral("Upload too large: at most %1 bytes").arg(maxBytes_));
            return;
        }
        // Counts stored files and uploads still running. With a quota of 100, 60 stored and 30
        // reserved, used is 90: an upload of 10 is accepted and one of 11 gets 507.
        const qint64 used = store_.bytesStoredBy(*account) + reserved_.value(*account);
        if (used + *request.contentLength > quotaBytes_) {
            connection.respondText(507, QStringLiteral("Upload quota used up: this account may keep %1 bytes "
                                                       "and has %2")
                                            .arg(quotaBytes_)
                                            .arg(used));
            return;
        }
        const QString fileUuid = newUuidV4();
        auto sink = std::make_unique<UploadSink>(store_, QDir(filesDir_).filePath(fileUuid), fileUuid,
                                                 StoredFile{*chat, kind, *request.contentLength}, *account,
                                                 reserved_);
        // On failure the return destroys the sink, which also releases its reservation.
        if (!sink->open()) {
            connection.respondText(500, QStringLiteral("Storage failure: %1").arg(sink->error()));
            return;
        }
        // Ownership of the sink moves to the connection here; the reservation lasts until the sink
        // is destroyed.
        connection.streamBody(std::move(sink));
    } catch (const std::exception& error) {
        connection.respondText(500,
                               QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace vesk::devserver
