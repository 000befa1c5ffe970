// The conversation's rows: the confirmed messages from the oldest, then the pending own messages in
// the order they were sent, so that the last pending one is the lowest row. Every change of the
// history or the sender is applied as the rows inserted, removed and changed; the list is never
// rebuilt.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include "conversation/message_history.h"
#include "conversation/message_sender.h"
#include "model/message_record.h"

#include <functional>
#include <memory>
#include <vector>

namespace vesk {

class MessageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        MessageUuidRole = Qt::UserRole + 1,
        KindRole,
        SendingRole, // the send state, or an invalid value when none
        DeletedRole,
        PendingRole,
    };

    // Both outlive the model or take it down with them (the model is their child's child).
    MessageListModel(MessageHistory* history, MessageSender* sender, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const MessageRecord& record(int row) const { return rows_[row].record; }
    // The pending entry behind a row, or none for a confirmed message.
    std::shared_ptr<PendingMessage> pending(int row) const { return rows_[row].pending.lock(); }
    bool isDeleted(int row) const { return rows_[row].deleted; }
    bool isPending(int row) const { return rows_[row].isPending; }
    // The row of a confirmed message, or -1.
    int rowOfMessage(const QString& messageUuid) const;
    // A row's stable identity while it is listed (pending rows keep theirs across a resend).
    QString rowKey(int row) const { return rows_[row].key; }

    // Names shown in the row's accessible text; set by the view as lookups complete.
    void setSenderName(const QString& userUuid, const QString& name);
    QString senderName(int row) const;
    // The text of a row for assistive technology and "Copy": name, time and content.
    QString accessibleText(int row) const;
    // What a media row's box shows (a video's control), added to its accessible text.
    std::function<QString(const MessageRecord&)> contentState;

    // Brings the rows in line with the history and the sender; changes are applied once per turn
    // of the event loop unless this is called.
    void sync();
    void scheduleSync();

signals:
    // A row's display changed without its record changing (a name or avatar arrived).
    void senderChanged(const QString& userUuid);

private:
    struct Row {
        QString key;
        MessageRecord record;
        std::weak_ptr<PendingMessage> pending;
        bool isPending = false;
        bool deleted = false;
    };
    // What the history and the sender hold now, without copies of the records.
    struct Ref {
        QString key;
        const MessageRecord* record;
        std::shared_ptr<PendingMessage> pending;
        bool deleted = false;
    };
    std::vector<Ref> currentRefs() const;
    static Row rowOf(const Ref& ref);

    QPointer<MessageHistory> history_;
    QPointer<MessageSender> sender_;
    // A vector, so that a page inserted above moves the rows below once, not once per row.
    std::vector<Row> rows_;
    QHash<QString, QString> senderNames_;
    bool syncQueued_ = false;
};

} // namespace vesk
