// The confirmed messages of one chat's conversation: the first page, received messages in
// MessageUUID order, the marks of delete actions, the reload after a reconnect, and older pages from
// the server (while gap markers are left) or from the local table.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "chat_services.h"
#include "model/message_record.h"
#include "sync/message_pipeline.h"

// After the Qt headers: moc cannot parse <chrono> on its own.
#include <chrono>
#include <optional>
#include <qcorotask.h>

namespace vesk {

// The list's position as the widget reports it; offset 0 is the newest end.
struct ScrollPosition {
    bool hasPosition = false;
    double offset = 0;
    double maxOffset = 0;
};

struct MemberAvatar {
    QString avatarUuid;
    std::optional<QString> localAvatar;
    std::optional<QByteArray> localAvatarBinary;
};

class MessageHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int PageSize = 100;
    static constexpr double NearNewestDistance = 100;
    static constexpr double OlderPageDistance = 200;
    static constexpr std::chrono::milliseconds OlderPagePause{1000};

    MessageHistory(QString chatUuid, ChatServices services, QPointer<MessagePipeline> pipeline,
                   QObject* parent = nullptr);

    QList<MessageRecord> messages; // ascending by MessageUUID
    QStringList gapMarkers;        // newest first
    QHash<QString, bool> deletedMessages;
    QHash<QString, QString> memberNames;
    QHash<QString, MemberAvatar> memberAvatars;
    ScrollPosition messageScroll;
    bool reachedEnd = false;
    bool loadingOlder = false;
    bool initialLoadRunning = false;
    // Tests shorten it.
    std::chrono::milliseconds olderPagePause = OlderPagePause;

    const QString& chatUuid() const { return chatUuid_; }

    // The newest page and the gap markers. Messages received meanwhile wait and go in afterwards,
    // also when the load fails; the failure is then thrown.
    QCoro::Task<void> loadFirstPage();
    // A stored message of any chat from the pipeline.
    void onReceived(const MessageRecord& record);
    // After a reconnect: the newest page is read again; what arrives meanwhile stays.
    QCoro::Task<void> reload();
    void insertIncomingMessage(const MessageRecord& record);
    // Marks the target of a "DELETE:" text as deleted and drops its gap marker; the pipeline has
    // removed the row already.
    void applyDeleteAction(const MessageRecord& record);
    void applyDeleteActions(const QList<MessageRecord>& records);
    QCoro::Task<void> onChatScroll();
    // Newest first, or none when there is nothing older.
    QCoro::Task<std::optional<QList<MessageRecord>>> loadOlderPage();

signals:
    void changed();
    // A message came in while the list was near its newest end.
    void newestArrived();
    void olderPageFailed(const QString& text);

private:
    QCoro::Task<QList<MessageRecord>> filterBlocked(QList<MessageRecord> rows);
    // Puts a page of older rows (newest first) at the oldest end, or in place where it overlaps.
    void insertOlder(const QList<MessageRecord>& rows);

    ChatServices services_;
    QPointer<MessagePipeline> pipeline_;
    QString chatUuid_;
    QList<MessageRecord> queuedMessages_;
};

} // namespace vesk
