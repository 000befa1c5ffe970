/*
 * Compares, trims, saves and restores the whole set of chats of an account. A backup is a JSON
 * array of the lines that writeChatInfoLine produces, and restoring reads each back with
 * readChatInfoLine, fetches its chat and collects the results in memory. The store is touched
 * once, after the last fetch, so the order of fetching first and storing afterwards is what makes
 * a restore all or nothing in the database.
 */
#include "chats/chats_backup.h"

#include "api/api_client.h"
#include "chats/add_chat_from_info.h"
#include "chats/chat_texts.h"
#include "core/failure.h"
#include "messages/page_store.h"

#include <nlohmann/json.hpp>
#include <QSet>

namespace vesk {

namespace {

// Folds case once, so that the lookups in compareChatLists need only lower the UUID they ask for.
QSet<QString> lowerSet(const QStringList& uuids) {
    QSet<QString> set;
    for (const QString& uuid : uuids)
        set.insert(uuid.toLower());
    return set;
}

} // namespace

QString encodeChatsBackup(const QList<ChatRow>& chats) {
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    // The replace handler keeps dump() from throwing on invalid UTF-8 by writing a replacement
    // character instead.
    for (const ChatRow& chat : chats)
        lines.push_back(writeChatInfoLine(chat).toStdString());
    return QString::fromStdString(lines.dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
}

QCoro::Task<QStringList> fetchServerChatUuids(QString token) {
    const QueryItems query{{QStringLiteral("Token"), token}};
    const QString body = co_await apiGet(QStringLiteral("GetChatUUIDList"), query);
    // Parsing without exceptions gives a discarded value for malformed text, which the array test
    // then rejects like any other wrong type.
    const auto json = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (!json.is_array())
        throw Failure(QStringLiteral("Invalid GetChatUUIDList reply: %1").arg(body.left(200)),
                      FailureKind::Decoding);
    QStringList uuids;
    for (const auto& element : json) {
        if (!element.is_string())
            throw Failure(QStringLiteral("Invalid GetChatUUIDList reply: %1").arg(body.left(200)),
                          FailureKind::Decoding);
        // Only the type is checked: the texts are returned in the server's spelling and are not
        // tested as UUIDs.
        uuids.append(QString::fromStdString(element.get<std::string>()));
    }
    co_return uuids;
}

// With A and B here and b and c on the server, c counts as not on the device and A as left on it,
// while B matches b. The loops run over the lists and not the sets, so a UUID listed twice counts
// twice.
ChatCounts compareChatLists(const QStringList& local, const QStringList& server) {
    const QSet<QString> localSet = lowerSet(local);
    const QSet<QString> serverSet = lowerSet(server);
    ChatCounts counts;
    for (const QString& uuid : server)
        counts.notOnDevice += localSet.contains(uuid.toLower()) ? 0 : 1;
    for (const QString& uuid : local)
        counts.leftOnDevice += serverSet.contains(uuid.toLower()) ? 0 : 1;
    return counts;
}

// An empty list is sent as [], which names no chat to keep.
QCoro::Task<void> leaveOtherChats(QString token, QStringList keep) {
    nlohmann::ordered_json body = nlohmann::ordered_json::array();
    for (const QString& uuid : keep)
        body.push_back(uuid.toStdString());
    const QueryItems query{{QStringLiteral("Token"), token}};
    co_await apiPostJson(QStringLiteral("LeaveOtherChats"), query, std::move(body));
}

QCoro::Task<int> restoreChatsBackup(QString text, QString token, QString dataDir, bool chinese) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        throw Failure(chinese ? QStringLiteral("你忘记了信息") : QStringLiteral("You forgot information"),
                      FailureKind::Validation);
    const QString invalid = chinese ? QStringLiteral("信息格式错误") : QStringLiteral("Information invalid");
    nlohmann::json backup;
    try {
        // This parse may throw, so that the parser's own message, with the position of the error,
        // reaches the user.
        backup = nlohmann::json::parse(trimmed.toStdString());
    } catch (const nlohmann::json::exception& error) {
        throw Failure(QString::fromUtf8(error.what()), FailureKind::Decoding);
    }
    if (!backup.is_array())
        throw Failure(invalid, FailureKind::Validation);

    QList<AddedChat> chats;
    for (const auto& element : backup) {
        if (!element.is_string())
            throw Failure(QStringLiteral("A backup element is a %1, not a string")
                              .arg(QString::fromUtf8(element.type_name())),
                          FailureKind::Decoding);
        // Each element is checked in its turn, after every element before it was fetched.
        std::optional<ChatInfoLine> line =
            readChatInfoLine(QString::fromStdString(element.get<std::string>()));
        // The same text as for a backup that is no array. Chats fetched so far are dropped with
        // the list, since none has been stored yet.
        if (!line)
            throw Failure(invalid, FailureKind::Validation);
        // Token and dataDir are copied on each pass because the next element needs them again.
        chats.append(co_await fetchChatFromInfo(std::move(*line), token, dataDir));
    }
    // Counted before the list is moved away; an empty array gives 0.
    const int count = int(chats.size());
    co_await storeRestoredChats(std::move(chats));
    co_return count;
}

} // namespace vesk
