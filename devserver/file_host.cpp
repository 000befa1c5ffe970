/*
 * Serves a download after a chain of checks: method, path shape, account, chat membership, stored
 * record and finally the file on disk. The first check that fails ends the request, so no file is
 * opened for someone outside the chat.
 */
#include "file_host.h"

#include "auth.h"
#include "file_kinds.h"
#include "ids.h"
#include "log_text.h"

#include <QDir>
#include <QFile>

namespace vesk::devserver {

void FileHost::handle(HttpConnection& connection) {
    const HttpRequest& request = connection.request();
    if (request.method != "GET") {
        connection.respondText(405, QStringLiteral("The file host takes GET"));
        return;
    }
    const QList<QString>& segments = request.segments;
    if (segments.size() != 3 || !isUuidText(segments[0]) || !isFileKind(segments[1]) ||
        !isUuidText(segments[2])) {
        connection.respondText(
            400, QStringLiteral("The path must be /<ChatUUID>/<avatar|image|video|file>/<UUID>"));
        return;
    }
    // One spelling for the lookups, the comparison with chatUuid and the file name, so the case
    // used in the URL does not matter.
    const QString chat = segments[0].toLower();
    const QString uuid = segments[2].toLower();
    try {
        const auto account = requireAccount(store_, connection);
        if (!account)
            return;
        if (!store_.memberIdentity(chat, *account)) {
            connection.respondText(403, QStringLiteral("Not a member of this chat"));
            return;
        }
        const auto stored = store_.file(uuid);
        // A file of another chat or kind gets the same 404 as an unknown UUID, so the reply does
        // not reveal that it exists.
        if (!stored || stored->chatUuid != chat || stored->kind != segments[1]) {
            connection.respondText(404, QStringLiteral("Not Found"));
            return;
        }
        // The name is the validated UUID, so the path stays inside the files folder.
        auto file = std::make_unique<QFile>(QDir(filesDir_).filePath(uuid));
        // Checked before the reply starts: stored->size becomes the Content-Length, and the status
        // cannot change once sent.
        if (!file->open(QIODevice::ReadOnly) || file->size() != stored->size) {
            qWarning("devserver: stored file %s is missing or damaged", logText(uuid).constData());
            connection.respondText(404, QStringLiteral("Not Found"));
            return;
        }
        connection.respondStream(std::move(file), stored->size, "application/octet-stream");
    } catch (const std::exception& error) {
        connection.respondText(500,
                               QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
    }
}

} // namespace vesk::devserver
