/*
 * Carries a chat through its life in three places: the server, the data directory and the local
 * store. Creating and joining first get the identity from the server, because avatars are sealed
 * with the chat and user UUIDs; then they upload, copy files under the returned UUIDs and write
 * the rows last, so a failure on the way stores no rows. Editing follows the same order for
 * changed avatars, and leaving asks the server before it deletes local rows. Loading turns stored
 * file names back into paths under the data directory.
 */
#include "chats/chat_operations.h"

#include "api/api_client.h"
#include "core/failure.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "store/queries.h"
#include "transfer/sealed_transfer.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

namespace vesk {

namespace {

// A missing key yields an undefined value, which is no string either, so absent, non-text and
// malformed fields all fail in the one test.
QString uuidField(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || !isUuidText(value.toString()))
        throw Failure(QStringLiteral("The server's reply has no valid %1").arg(QLatin1String(key)),
                      FailureKind::Decoding);
    return value.toString();
}

// One avatar to the upload host, sealed under the chat's identity. The reply becomes a file name
// and a stored value, so it must be a UUID text.
QCoro::Task<QString> uploadAvatar(const AvatarPick& avatar, QString token, FileSealing sealing) {
    // The path wins when a pick holds both a path and bytes. A pick with neither is uploaded as
    // empty content, so the caller has to make sure that something was picked.
    UploadSource source = avatar.path ? UploadSource::fromPath(*avatar.path)
                                      : UploadSource::fromBytes(avatar.bytes.value_or(QByteArray()));
    // Copied out first: sealing is moved in the same call, and the order in which arguments are
    // evaluated is not fixed.
    const QString chatUuid = sealing.chatUuid;
    const QString reply = co_await uploadSealedFile(std::move(source), QStringLiteral("avatar"), chatUuid,
                                                    std::move(token), std::move(sealing));
    if (!isUuidText(reply))
        throw Failure(QStringLiteral("The upload host answered no valid file UUID"), FailureKind::Decoding);
    co_return reply;
}

// The local name of an uploaded avatar: its copy in the data directory, or none when the pick is
// held as bytes.
std::optional<QString> keepLocalCopy(const AvatarPick& avatar, const QString& dataDir, const QString& uuid) {
    // Such a pick is stored through its bytes, which newChatRows puts into the row itself.
    if (!avatar.path)
        return std::nullopt;
    copyIntoDataDir(*avatar.path, dataDir, uuid);
    return uuid;
}

// Both UUIDs come from the upload host. A local name is absent when that pick had no path and
// otherwise equals the UUID beside it.
struct UploadedProfile {
    QString chatAvatarUuid;
    std::optional<QString> localChatAvatar;
    QString avatarUuid;
    std::optional<QString> localAvatar;
};

// Both avatars uploaded one after the other, then both copied.
QCoro::Task<UploadedProfile> uploadProfile(const ChatProfile& profile, QString token, FileSealing sealing,
                                           QString dataDir) {
    UploadedProfile uploaded;
    // Token and sealing go in as copies, since the second upload needs them again. The profile is
    // a reference held across suspensions, so a caller must await this task while its own profile
    // is alive.
    uploaded.chatAvatarUuid = co_await uploadAvatar(profile.chatAvatar, token, sealing);
    uploaded.avatarUuid = co_await uploadAvatar(profile.ownAvatar, token, sealing);
    // Nothing is written to dataDir until both uploads have succeeded, so a failed second upload
    // leaves no copy of the first avatar.
    uploaded.localChatAvatar = keepLocalCopy(profile.chatAvatar, dataDir, uploaded.chatAvatarUuid);
    uploaded.localAvatar = keepLocalCopy(profile.ownAvatar, dataDir, uploaded.avatarUuid);
    co_return uploaded;
}

// Path and bytes of a pick are carried separately: a row can hold a local file name, the image
// bytes or both.
NewChat newChatRows(const ChatIdentity& identity, const QString& key, const ChatProfile& profile,
                    const UploadedProfile& uploaded) {
    NewChat chat;
    chat.chatUuid = identity.chatUuid;
    chat.userUuid = identity.userUuid;
    chat.key = key;
    chat.chatName = profile.chatName;
    chat.chatAvatarUuid = uploaded.chatAvatarUuid;
    chat.localChatAvatar = uploaded.localChatAvatar;
    chat.localChatAvatarBinary = profile.chatAvatar.bytes;
    chat.name = profile.name;
    chat.avatarUuid = uploaded.avatarUuid;
    chat.localAvatar = uploaded.localAvatar;
    chat.localAvatarBinary = profile.ownAvatar.bytes;
    return chat;
}

// An absent value becomes an invalid QVariant instead of an empty text, so it stays distinct from
// a stored name.
QVariant nullable(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

QVariant nullable(const std::optional<QByteArray>& bytes) {
    return bytes ? QVariant(*bytes) : QVariant();
}

} // namespace

// Unparsable text gives a null document, which fails the object test too. The fields are read in
// order, so a reply lacking both is reported for ChatUUID.
ChatIdentity readChatIdentity(const QString& reply) {
    const QJsonDocument document = QJsonDocument::fromJson(reply.toUtf8());
    if (!document.isObject())
        throw Failure(QStringLiteral("The server's reply is not a JSON object"), FailureKind::Decoding);
    const QJsonObject object = document.object();
    return ChatIdentity{uuidField(object, "ChatUUID"), uuidField(object, "UserUUID")};
}

QCoro::Task<QString> createChat(QString token, QString key, ChatProfile profile, QString dataDir) {
    const QueryItems query{{QStringLiteral("Token"), token}};
    const QString reply = co_await apiGet(QStringLiteral("CreateChat"), query);
    const ChatIdentity identity = readChatIdentity(reply);
    // The avatars cannot be sealed any earlier, as the seal takes both UUIDs that the server has
    // just handed out.
    const FileSealing sealing{key, identity.chatUuid, identity.userUuid};
    const UploadedProfile uploaded = co_await uploadProfile(profile, token, sealing, dataDir);
    NewChat rows = newChatRows(identity, key, profile, uploaded);
    co_await insertNewChat(std::move(rows));
    co_return identity.chatUuid;
}

QCoro::Task<QString> joinChat(QString token, ChatAndKey invitation, QString userToken, ChatProfile profile,
                              QString dataDir) {
    const QueryItems query{{QStringLiteral("Token"), token},
                           {QStringLiteral("ChatUUID"), invitation.chatUuid},
                           {QStringLiteral("UserToken"), userToken}};
    const QString reply = co_await apiGet(QStringLiteral("JoinChat"), query);
    const ChatIdentity identity = readChatIdentity(reply);
    // Pages of the invitation's chat are stored under the reply's ChatUUID: they must be one chat.
    if (identity.chatUuid.compare(invitation.chatUuid, Qt::CaseInsensitive) != 0)
        throw Failure(QStringLiteral("The server joined another chat (%1) than the invitation's (%2)")
                          .arg(identity.chatUuid, invitation.chatUuid),
                      FailureKind::Decoding);
    // From here the server's spelling of the ChatUUID is used for sealing and storing, while the
    // page request keeps the invitation's; the check above lets the two differ in letter case
    // only.
    const FileSealing sealing{invitation.key, identity.chatUuid, identity.userUuid};
    const UploadedProfile uploaded = co_await uploadProfile(profile, token, sealing, dataDir);
    const QueryItems pagesQuery{{QStringLiteral("Token"), token},
                                {QStringLiteral("ChatUUID"), invitation.chatUuid}};
    const QString pages = co_await apiGet(QStringLiteral("FirstLastPageMessages"), pagesQuery);
    AddedChat added{newChatRows(identity, invitation.key, profile, uploaded), pages};
    co_await storeAddedChat(std::move(added));
    co_return identity.chatUuid;
}

QCoro::Task<ChatRow> updateChat(QString token, ChatEdit edit, QString dataDir) {
    ChatRow chat = edit.chat;
    // An edit keeps the Key and both UUIDs of the chat, so a new avatar is sealed under the same
    // identity as the one it replaces.
    const FileSealing sealing{chat.key, chat.chatUuid, chat.userUuid};
    QString chatAvatarUuid = chat.chatAvatarUuid;
    if (edit.chatAvatarChanged)
        chatAvatarUuid = co_await uploadAvatar(edit.profile.chatAvatar, token, sealing);
    QString avatarUuid = chat.avatarUuid;
    if (edit.ownAvatarChanged)
        avatarUuid = co_await uploadAvatar(edit.profile.ownAvatar, token, sealing);

    // An unchanged avatar keeps its stored file name. A changed one takes the name of its new
    // copy, or none for a pick held as bytes, so the old name does not survive beside the new
    // UUID.
    std::optional<QString> localChatAvatar = chat.localChatAvatar;
    if (edit.chatAvatarChanged)
        localChatAvatar = keepLocalCopy(edit.profile.chatAvatar, dataDir, chatAvatarUuid);
    std::optional<QString> localAvatar = edit.localAvatar;
    if (edit.ownAvatarChanged)
        localAvatar = keepLocalCopy(edit.profile.ownAvatar, dataDir, avatarUuid);

    // The bytes of both picks are passed whether or not they are marked changed. For an unchanged
    // avatar the profile must therefore still carry the bytes it was loaded with, or a null is
    // passed in their place.
    co_await updateChatRows(chat.chatUuid, chat.userUuid, edit.profile.chatName, chatAvatarUuid,
                            nullable(localChatAvatar), nullable(edit.profile.chatAvatar.bytes),
                            edit.profile.name, avatarUuid, nullable(localAvatar),
                            nullable(edit.profile.ownAvatar.bytes));
    // Reached only once the rows are written. The own avatar's local name went into its row but is
    // not set on the returned chat.
    chat.chatName = edit.profile.chatName;
    chat.chatAvatarUuid = chatAvatarUuid;
    chat.localChatAvatar = localChatAvatar;
    chat.localChatAvatarBinary = edit.profile.chatAvatar.bytes;
    chat.name = edit.profile.name;
    chat.avatarUuid = avatarUuid;
    co_return chat;
}

QCoro::Task<void> leaveChat(QString token, QString chatUuid) {
    const QueryItems query{{QStringLiteral("Token"), token}, {QStringLiteral("ChatUUID"), chatUuid}};
    // When this request fails, the exception skips the deletion and the chat stays on the device.
    co_await apiGet(QStringLiteral("LeaveChat"), query);
    co_await deleteChatRows(chatUuid);
}

QCoro::Task<void> deleteChatLocally(QString chatUuid) {
    co_await deleteChatRows(chatUuid);
}

// The row holds a bare file name, which is resolved against dataDir here. Whether the file exists
// is not checked.
AvatarPick storedChatAvatar(const ChatRow& chat, const QString& dataDir) {
    AvatarPick avatar;
    if (chat.localChatAvatar)
        avatar.path = QDir(dataDir).filePath(*chat.localChatAvatar);
    avatar.bytes = chat.localChatAvatarBinary;
    return avatar;
}

// The chat avatar comes from the row in hand, the own avatar from a query by chat, user and avatar
// UUID. Without a match the chat avatar is still returned.
QCoro::Task<StoredAvatars> loadStoredAvatars(ChatRow chat, QString dataDir) {
    StoredAvatars avatars;
    avatars.chatAvatar = storedChatAvatar(chat, dataDir);
    const std::optional<SqlRow> row = co_await findAvatarRow(chat.chatUuid, chat.userUuid, chat.avatarUuid);
    if (!row)
        co_return avatars;
    avatars.ownRowFound = true;
    const QVariant local = row->value(QStringLiteral("LocalAvatar"));
    if (!local.isNull()) {
        // Both forms are kept: the bare name can go back unchanged through ChatEdit::localAvatar,
        // while the path is for opening the file.
        avatars.localAvatar = local.toString();
        avatars.ownAvatar.path = QDir(dataDir).filePath(local.toString());
    }
    const QVariant binary = row->value(QStringLiteral("LocalAvatarBinary"));
    if (!binary.isNull())
        avatars.ownAvatar.bytes = binary.toByteArray();
    co_return avatars;
}

} // namespace vesk
