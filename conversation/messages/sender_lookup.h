// The names and avatars of a conversation's senders, looked up once per sender with the history's
// name cache in front; a row shows the record's own Name and initial until they arrive.
#pragma once

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include "conversation/message_history.h"
#include "model/chat_row.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <optional>
#include <qcorotask.h>

namespace vesk {

class SenderLookup : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<QCoro::Task<QString>(QString chatUuid, QString userUuid)> latestMemberName;
        // Gives a path, bytes or nothing; reports its own failure.
        std::function<QCoro::Task<std::optional<LocalCopy>>(QString userUuid)> memberAvatar;
    };

    // `chat` is the conversation's current row; it outlives the lookup.
    SenderLookup(MessageHistory* history, const ChatRow& chat, Services services, QWidget* context,
                 QObject* parent = nullptr);

    // Replaces the lookups (tests); what was found stays.
    void setServices(Services services) { services_ = std::move(services); }

    // The display name, or none while the lookup runs or after it failed.
    std::optional<QString> memberName(const QString& userUuid);
    // The avatar as a 40 px circle, or a null pixmap while loading or when there is none.
    QPixmap avatar(const QString& userUuid);
    std::optional<LocalCopy> avatarCopy(const QString& userUuid) const { return copies_.value(userUuid); }

signals:
    void senderUpdated(const QString& userUuid);

private:
    QCoro::Task<void> lookUpName(QString userUuid);
    QCoro::Task<void> lookUpAvatar(QString userUuid);

    QPointer<MessageHistory> history_;
    const ChatRow& chat_;
    Services services_;
    QPointer<QWidget> context_;
    QSet<QString> namesAsked_;
    QSet<QString> avatarsAsked_;
    QHash<QString, QPixmap> avatars_;
    QHash<QString, std::optional<LocalCopy>> copies_;
};

// A picture as a circle of the given diameter (device pixels follow the ratio).
QPixmap circlePixmap(const QImage& image, int diameter, qreal devicePixelRatio);

} // namespace vesk
