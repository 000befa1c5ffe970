#include "message_list_model.h"

#include "core/clock.h"
#include "core/failure.h"
#include "core/platform.h"

#include <algorithm>
#include <QSet>
#include <QTimer>

namespace vesk {

namespace {

// A confirmed row's key is its MessageUUID; a pending row's cannot be one.
QString pendingKey(const PendingMessage* pending) {
    return QStringLiteral("p:") + QString::number(quintptr(pending), 16);
}

// Consecutive runs of indices, ascending.
template <typename F> void forRuns(const QList<int>& indices, F&& f) {
    qsizetype i = 0;
    while (i < indices.size()) {
        qsizetype j = i;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            ++j;
        f(indices[i], indices[j]);
        i = j + 1;
    }
}

} // namespace

MessageListModel::MessageListModel(MessageHistory* history, MessageSender* sender, QObject* parent)
    : QAbstractListModel(parent), history_(history), sender_(sender) {
    connect(history, &MessageHistory::changed, this, &MessageListModel::scheduleSync);
    connect(sender, &MessageSender::changed, this, &MessageListModel::scheduleSync);
    rows_ = currentRows();
}

QList<MessageListModel::Row> MessageListModel::currentRows() const {
    QList<Row> rows;
    if (!history_ || !sender_)
        return rows;
    rows.reserve(history_->messages.size() + sender_->pendingMessages.size());
    for (const MessageRecord& record : std::as_const(history_->messages))
        rows.append(Row{QStringLiteral("m:") + record.messageUuid,
                        record,
                        {},
                        false,
                        history_->deletedMessages.value(record.messageUuid)});
    for (const auto& pending : std::as_const(sender_->pendingMessages))
        rows.append(Row{pendingKey(pending.get()), pending->record, pending, true,
                        history_->deletedMessages.value(pending->record.messageUuid)});
    return rows;
}

void MessageListModel::scheduleSync() {
    // A page of delete actions or a burst of messages changes the history many times in one turn.
    if (syncQueued_)
        return;
    syncQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        if (syncQueued_)
            sync();
    });
}

void MessageListModel::sync() {
    syncQueued_ = false;
    QList<Row> next = currentRows();
    QHash<QString, int> nextIndex;
    nextIndex.reserve(next.size());
    for (int i = 0; i < next.size(); ++i)
        nextIndex.insert(next[i].key, i);

    // The rows that stay keep their order (the history is sorted and the pending list only grows at
    // its end), so removals then insertions reach the new list.
    QList<int> removed;
    int lastKept = -1;
    bool ordered = true;
    for (int i = 0; i < rows_.size(); ++i) {
        const auto found = nextIndex.constFind(rows_[i].key);
        if (found == nextIndex.cend()) {
            removed.append(i);
            continue;
        }
        if (*found < lastKept)
            ordered = false;
        lastKept = *found;
    }
    if (!ordered) {
        beginResetModel();
        rows_ = std::move(next);
        endResetModel();
        return;
    }
    for (qsizetype r = removed.size() - 1; r >= 0;) {
        qsizetype s = r;
        while (s > 0 && removed[s - 1] == removed[s] - 1)
            --s;
        beginRemoveRows({}, removed[s], removed[r]);
        rows_.remove(removed[s], removed[r] - removed[s] + 1);
        endRemoveRows();
        r = s - 1;
    }

    QSet<QString> kept;
    kept.reserve(rows_.size());
    for (const Row& row : std::as_const(rows_))
        kept.insert(row.key);
    QList<int> added;
    for (int i = 0; i < next.size(); ++i)
        if (!kept.contains(next[i].key))
            added.append(i);
    forRuns(added, [&](int first, int last) {
        beginInsertRows({}, first, last);
        for (int i = first; i <= last; ++i)
            rows_.insert(i, next[i]);
        endInsertRows();
    });

    QList<int> changedRows;
    for (int i = 0; i < rows_.size(); ++i) {
        Row& row = rows_[i];
        const Row& now = next[i];
        if (row.record == now.record && row.deleted == now.deleted)
            continue;
        row.record = now.record;
        row.deleted = now.deleted;
        row.pending = now.pending;
        changedRows.append(i);
    }
    forRuns(changedRows, [&](int first, int last) { emit dataChanged(index(first), index(last)); });
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int MessageListModel::rowOfMessage(const QString& messageUuid) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (!rows_[i].isPending && rows_[i].key == messageUuid)
            return i;
    return -1;
}

void MessageListModel::setSenderName(const QString& userUuid, const QString& name) {
    if (senderNames_.value(userUuid) == name && senderNames_.contains(userUuid))
        return;
    senderNames_.insert(userUuid, name);
    emit senderChanged(userUuid);
}

QString MessageListModel::senderName(int row) const {
    const MessageRecord& r = rows_[row].record;
    return senderNames_.value(r.userUuid, r.name);
}

QString MessageListModel::accessibleText(int row) const {
    const Row& r = rows_[row];
    QString when;
    try {
        when = formatMessageTime(r.record.createdAt, isChineseLocale());
    } catch (const Failure&) {
    }
    QString content;
    if (r.deleted)
        content = QStringLiteral("DELETED");
    else if (r.record.kind == QLatin1String("text") || r.record.kind == QLatin1String("markdown"))
        content = r.record.text.value_or(QString());
    else if (r.record.kind == QLatin1String("image") || r.record.kind == QLatin1String("video") ||
             r.record.kind == QLatin1String("file"))
        content = r.record.kind + QStringLiteral(" ") + r.record.fileName.value_or(QString());
    return senderName(row) + QStringLiteral(", ") + when + QStringLiteral(": ") + content;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row& row = rows_[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return accessibleText(index.row());
    case MessageUuidRole:
        return row.record.messageUuid;
    case KindRole:
        return row.record.kind;
    case SendingRole:
        return row.record.sending ? QVariant(*row.record.sending) : QVariant();
    case DeletedRole:
        return row.deleted;
    case PendingRole:
        return row.isPending;
    default:
        return {};
    }
}

} // namespace vesk
