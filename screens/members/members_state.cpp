/*
 * Loads a chat's member list and turns it into rows ready to show. loadMembers gets the data
 * directory, fetches the reply and splits its entries into decoded records and a count of members
 * without a payload, then sets the public fields and emits changed. avatarOf relies on the
 * directory stored by that load; the model calls it only for rows that exist, which means after
 * the load. The outside work goes through the functions in MembersServices, so a caller can
 * replace them.
 */
#include "members_state.h"

#include "api/api_client.h"
#include "codec/json_bounds.h"
#include "codec/message_codec.h"
#include "core/failure.h"
#include "core/platform.h"
#include "store/app_data_dir.h"
#include "ui/error_display.h"

#include <algorithm>

namespace vesk {

namespace {

QCoro::Task<QString> fetchChatMembers(QString token, QString chatUuid) {
    QueryItems query{{QStringLiteral("Token"), token}, {QStringLiteral("ChatUUID"), chatUuid}};
    co_return co_await apiGet(QStringLiteral("ChatMembers"), std::move(query));
}

// Owns the frame, so the object passed to decodeMessage lives as long as the wait.
QCoro::Task<std::optional<MessageRecord>> decodeFrame(nlohmann::ordered_json frame) {
    co_return co_await decodeMessage(frame);
}

QString textOf(const nlohmann::ordered_json& frame, const char* key) {
    // A missing key and a value that is not a string both read as empty, so an entry whose Payload
    // is a number counts as having none.
    const auto found = frame.find(key);
    if (found == frame.end() || !found->is_string())
        return {};
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

MembersServices MembersServices::engineDefaults() {
    MembersServices services;
    services.fetchMembers = fetchChatMembers;
    services.decode = decodeFrame;
    services.dataDir = vesk::appDataDir;
    services.memberAvatar = [](std::shared_ptr<MediaCaches> caches, MediaPlace place, ChatRow chat,
                               std::optional<MemberEntry> entry) {
        return vesk::memberAvatar(std::move(caches), std::move(place), std::move(chat), std::move(entry));
    };
    return services;
}

MembersState::MembersState(QString token, ChatRow chat, MembersServices services, QObject* parent)
    : QObject(parent), isChinese(isChineseLocale()), token_(std::move(token)), chat_(std::move(chat)),
      services_(std::move(services)) {}

QString MembersState::label(const char* english, const char* chinese) const {
    return QString::fromUtf8(isChinese ? chinese : english);
}

QCoro::Task<void> MembersState::loadMembers() {
    QPointer<MembersState> self(this);
    try {
        QString dir = co_await services_.dataDir();
        // The page may close during a wait. self is tested after each one in this method, before a
        // member is used again.
        if (!self)
            co_return;
        dataDir = std::move(dir);
        auto fetch = services_.fetchMembers(token_, chat_.chatUuid);
        const QString body = co_await std::move(fetch);
        if (!self)
            co_return;
        const nlohmann::ordered_json reply = parseBoundedJson(body.toStdString());
        if (!reply.is_array())
            throw Failure(QStringLiteral("The member list is not a JSON array"), FailureKind::Decoding);
        // Built in locals and published only at the end, so an entry that throws leaves the
        // earlier members and count as they were.
        QList<MessageRecord> list;
        int invisible = 0;
        for (const nlohmann::ordered_json& frame : reply) {
            if (!frame.is_object())
                throw Failure(QStringLiteral("A member entry is not a JSON object"), FailureKind::Decoding);
            // A frame of another chat would be opened under that chat's Key, if this device had it.
            if (textOf(frame, "ChatUUID") != chat_.chatUuid)
                continue;
            // This user's row is built from the chat further down; keeping the entry here would
            // show the user twice.
            if (textOf(frame, "UserUUID") == chat_.userUuid)
                continue;
            // Tested after both skips, so another chat's entry or this user's own does not raise
            // the count.
            if (textOf(frame, "Payload").isEmpty()) {
                ++invisible;
                continue;
            }
            nlohmann::ordered_json copy = frame;
            auto decoding = services_.decode(std::move(copy));
            std::optional<MessageRecord> record = co_await std::move(decoding);
            if (!self)
                co_return;
            if (!record)
                throw Failure(QStringLiteral("The chat is no longer on this device"),
                              FailureKind::Validation);
            list.append(std::move(*record));
        }
        // createdAt values 5, 9, 7 become 9, 7, 5, and entries with equal values keep the order of
        // the reply.
        std::stable_sort(list.begin(), list.end(), [](const MessageRecord& a, const MessageRecord& b) {
            return a.createdAt > b.createdAt;
        });
        MessageRecord own;
        own.userUuid = chat_.userUuid;
        own.name = chat_.name;
        own.avatarUuid = chat_.avatarUuid;
        // Added after the sort, since this record gets no createdAt here and sorting could move it
        // from the top.
        list.prepend(std::move(own));
        members = std::move(list);
        invisibleCount = invisible;
        // The fields must be complete before changed is emitted, because the screen's handler
        // reads them straight away.
        loading = false;
        emit changed();
    } catch (...) {
        if (self)
            reportErrorLater(context, QString(), std::current_exception());
    }
}

QCoro::Task<std::optional<LocalCopy>> MembersState::avatarOf(MessageRecord member) {
    const MediaPlace place{dataDir, token_, context, {}};
    // Every call is made before its co_await: GCC 12 may destroy the temporaries of a co_await
    // expression twice.
    std::optional<MemberEntry> entry = MemberEntry{member.userUuid, member.avatarUuid};
    auto lookup = services_.memberAvatar(caches, place, chat_, std::move(entry));
    co_return co_await std::move(lookup);
}

} // namespace vesk
