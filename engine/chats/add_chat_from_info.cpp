/*
 * Turns a pasted line of chat information into a stored chat. addChatFromInfo checks the text,
 * lets fetchChatFromInfo collect everything from the server, and passes the result to
 * storeAddedChat. The fetch asks for the chat's identity first, because both avatar downloads need
 * the identifiers it returns to open the sealed files. Each step waits for the one before it, and
 * a failure thrown on the way ends the whole addition before the chat is stored.
 */
#include "chats/add_chat_from_info.h"

#include "api/api_client.h"
#include "core/failure.h"
#include "transfer/sealed_transfer.h"

#include <nlohmann/json.hpp>
#include <QDir>
#include <QSaveFile>

namespace vesk {

namespace {

struct ChatIdentity {
    QString chatUuid;
    QString userUuid;
};

ChatIdentity parseIdentity(const QString& body) {
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so ends in the same Decoding failure as a missing field.
    const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!json.is_object() || !json.contains("ChatUUID") || !json["ChatUUID"].is_string() ||
        !json.contains("UserUUID") || !json["UserUUID"].is_string())
        throw Failure(QStringLiteral("Invalid GetChat reply: %1").arg(body.left(200)), FailureKind::Decoding);
    return {QString::fromStdString(json["ChatUUID"].get<std::string>()),
            QString::fromStdString(json["UserUUID"].get<std::string>())};
}

// Replaced as a whole: a reader never sees half an avatar.
void writeAvatarFile(const QString& dataDir, const QString& name, const QByteArray& bytes) {
    QSaveFile file(QDir(dataDir).filePath(name));
    // The bytes go to a temporary file that commit renames over the target. Leaving before commit
    // keeps an earlier avatar of that name untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Failure(QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()));
}

} // namespace

QCoro::Task<AddedChat> fetchChatFromInfo(ChatInfoLine line, QString token, QString dataDir) {
    QueryItems query{{QStringLiteral("Token"), token}, {QStringLiteral("ChatUUID"), line.chatUuid}};
    const QString identityBody = co_await apiGet(QStringLiteral("GetChat"), query);
    const ChatIdentity identity = parseIdentity(identityBody);
    // The avatars were sealed under the server's spelling of the ChatUUID; a line may spell it in
    // upper case.
    if (identity.chatUuid.compare(line.chatUuid, Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The server answered for chat %1 instead of %2")
                          .arg(identity.chatUuid, line.chatUuid),
                      FailureKind::Validation);
    const FileSealing sealing{line.key, identity.chatUuid, identity.userUuid};
    const QString segment = QStringLiteral("avatar");
    const DownloadResult chatAvatar = co_await downloadSealedFile(
        identity.chatUuid, segment, line.chatAvatarUuid, token, sealing, DownloadDestination::memory());
    const DownloadResult ownAvatar = co_await downloadSealedFile(
        identity.chatUuid, segment, line.avatarUuid, token, sealing, DownloadDestination::memory());
    QueryItems pagesQuery{{QStringLiteral("Token"), token}, {QStringLiteral("ChatUUID"), identity.chatUuid}};
    QString pages = co_await apiGet(QStringLiteral("FirstLastPageMessages"), pagesQuery);

    // Written only once both avatars and the message pages have arrived, so a failed request
    // leaves no new files behind.
    writeAvatarFile(dataDir, line.chatAvatarUuid, chatAvatar.bytes);
    writeAvatarFile(dataDir, line.avatarUuid, ownAvatar.bytes);

    AddedChat added;
    added.chat.chatUuid = identity.chatUuid;
    added.chat.userUuid = identity.userUuid;
    added.chat.key = line.key;
    added.chat.chatName = line.chatName;
    added.chat.chatAvatarUuid = line.chatAvatarUuid;
    // The local name equals the avatar's UUID because writeAvatarFile stored the file under it;
    // the two must stay in step.
    added.chat.localChatAvatar = line.chatAvatarUuid;
    added.chat.name = line.name;
    added.chat.avatarUuid = line.avatarUuid;
    added.chat.localAvatar = line.avatarUuid;
    added.pages = std::move(pages);
    co_return added;
}

QCoro::Task<QString> addChatFromInfo(QString text, QString token, QString dataDir, bool chinese) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw Failure(chinese ? QStringLiteral("你忘记了 Chat 信息")
                              : QStringLiteral("You forgot Chat information"),
                      FailureKind::Validation);
    // An unreadable line fails here, before any request is made.
    std::optional<ChatInfoLine> line = readChatInfoLine(trimmed);
    if (!line)
        throw Failure(chinese ? QStringLiteral("Chat 信息格式错误")
                              : QStringLiteral("Chat information invalid"),
                      FailureKind::Validation);
    AddedChat added = co_await fetchChatFromInfo(std::move(*line), std::move(token), std::move(dataDir));
    // Copied out first, since added is moved into storeAddedChat on the next line.
    const QString chatUuid = added.chat.chatUuid;
    co_await storeAddedChat(std::move(added));
    co_return chatUuid;
}

} // namespace vesk
