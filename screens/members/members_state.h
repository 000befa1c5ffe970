// The members screen's logic: one ChatMembers request, each member's payload opened with the chat's
// Key, the list sorted newest first after this user's own entry, and anonymous rows for members
// whose payload is empty.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "model/chat_row.h"
#include "model/message_record.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcorotask.h>

namespace vesk {

struct MembersServices {
    // The ChatMembers reply body.
    std::function<QCoro::Task<QString>(QString token, QString chatUuid)> fetchMembers;
    // A frame's record, or nothing when its chat is not on this device.
    std::function<QCoro::Task<std::optional<MessageRecord>>(nlohmann::ordered_json frame)> decode;
    std::function<QCoro::Task<QString>()> dataDir;
    // A member's avatar through the screen's caches; none leaves the letter.
    std::function<QCoro::Task<std::optional<LocalCopy>>(std::shared_ptr<MediaCaches> caches, MediaPlace place,
                                                        ChatRow chat, std::optional<MemberEntry> entry)>
        memberAvatar;

    static MembersServices engineDefaults();
};

class MembersState : public QObject {
    Q_OBJECT
public:
    MembersState(QString token, ChatRow chat, MembersServices services, QObject* parent = nullptr);

    bool isChinese = false;
    bool loading = true;
    QList<MessageRecord> members; // the own entry first
    int invisibleCount = 0;
    QString dataDir;
    std::shared_ptr<MediaCaches> caches = std::make_shared<MediaCaches>();
    QPointer<QWidget> context;

    const ChatRow& chat() const { return chat_; }
    const QString& token() const { return token_; }
    QString label(const char* english, const char* chinese) const;
    // The name of an anonymous row.
    QString invisibleName() const { return label("Invisibility", "隐身中"); }

    QCoro::Task<void> loadMembers();
    QCoro::Task<std::optional<LocalCopy>> avatarOf(MessageRecord member);

signals:
    void changed();

private:
    QString token_;
    ChatRow chat_;
    MembersServices services_;
};

} // namespace vesk
