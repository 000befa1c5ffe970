// The own messages of one chat's conversation on their way out: the pending records and their send
// states, the uploads of attachments, the hand-over to the pipeline, the echo that confirms a record,
// the echo time-out and the resend of a failed record.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "chat_services.h"
#include "model/chat_row.h"
#include "model/message_record.h"
#include "sync/message_pipeline.h"

// After the Qt headers: moc cannot parse <chrono> on its own.
#include <chrono>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace vesk {

// An own message not yet confirmed: the record, its echo timer and the picked file kept for a resend.
struct PendingMessage {
    MessageRecord record;
    std::unique_ptr<QTimer> timer;
    std::optional<PickedFile> xfile;
};

class MessageSender : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds EchoTimeout{30000};
    static constexpr qint64 PlainBlockSize = 524288;

    // `chat` is the conversation's current row (its owner replaces it after an edit); it outlives
    // the sender.
    MessageSender(const ChatRow& chat, QString token, ChatServices services,
                  QPointer<MessagePipeline> pipeline, QObject* parent = nullptr);

    // In the order in which they were sent.
    QList<std::shared_ptr<PendingMessage>> pendingMessages;
    // Tests shorten it.
    std::chrono::milliseconds echoTimeout = EchoTimeout;

    // `picked` is the file of an attachment; `existing` a failed record being resent. Completes when
    // the record is handed to the pipeline and its echo timer runs; a failure after the record was
    // shown marks it failed and is thrown on.
    QCoro::Task<void> sendMessage(QString kind, std::optional<QString> text, std::optional<PickedFile> picked,
                                  std::shared_ptr<PendingMessage> existing = {},
                                  std::optional<SqlRow> sticker = std::nullopt);
    // A failed record again, with a new MessageUUID and CreatedAt; finished uploads stay.
    QCoro::Task<void> resend(std::shared_ptr<PendingMessage> pending);
    // The pending record that the stored echo confirms, taken out of the list; none when the echo
    // matches nothing.
    std::optional<MessageRecord> confirm(const MessageRecord& stored);
    // The screen closes: no timer fires into it any more.
    void stopTimers();

    // The text after the last "." of a name when it is word characters only, else none.
    static std::optional<QString> validExtension(const QString& name);

signals:
    void changed();
    // A text or markdown message entered the pending list: the composer empties.
    void textQueued();
    // A message was added or resent: the list shows its newest end.
    void shownAtNewest();

private:
    void addPendingMessage(std::shared_ptr<PendingMessage> pending);
    void markSendFailed(PendingMessage& pending);
    void onSendTimeout(PendingMessage& pending);
    void markUploadDone(PendingMessage& pending);

    const ChatRow& chat_;
    QString token_;
    ChatServices services_;
    QPointer<MessagePipeline> pipeline_;
};

} // namespace vesk
