/*
 * Presents the confirmed messages of the history, followed by the sender's pending ones, as one
 * list. Their `changed` signals are gathered into a single `sync`, which compares the current
 * sources with the copied rows by key and reports removals, insertions and changed data, in that
 * order. Views read only the copies, so what they see stays consistent between two syncs. A
 * message that gets confirmed loses its pending row and comes in as a new one, because its key
 * changes.
 */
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
    // The key comes from the object's address, not from its MessageUUID, so a row keeps its place
    // when a resend gives the record a new UUID.
    return QStringLiteral("p:") + QString::number(quintptr(pending), 16);
}

// Consecutive runs of indices, ascending.
template <typename F> void forRuns(const QList<int>& indices, F&& f) {
    // For the indices 3, 4, 7 the function is called with (3, 4) and then with (7, 7).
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
    // Filled directly, without insert signals, since no view can be attached during construction.
    for (const Ref& ref : currentRefs())
        rows_.push_back(rowOf(ref));
}

// The refs point into the lists of the history and the sender, so they hold only until either list
// changes. They are used within one call and not stored.
std::vector<MessageListModel::Ref> MessageListModel::currentRefs() const {
    std::vector<Ref> refs;
    if (!history_ || !sender_)
        return refs;
    refs.reserve(history_->messages.size() + sender_->pendingMessages.size());
    const QHash<QString, bool>& deleted = history_->deletedMessages;
    for (const MessageRecord& record : std::as_const(history_->messages))
        refs.push_back(Ref{record.messageUuid, &record, {}, deleted.value(record.messageUuid)});
    for (const auto& pending : std::as_const(sender_->pendingMessages))
        refs.push_back(Ref{pendingKey(pending.get()), &pending->record, pending,
                           deleted.value(pending->record.messageUuid)});
    return refs;
}

// Copies the record, so that a row outlives the source it was made from.
MessageListModel::Row MessageListModel::rowOf(const Ref& ref) {
    return Row{ref.key, *ref.record, ref.pending, ref.pending != nullptr, ref.deleted};
}

void MessageListModel::scheduleSync() {
    // A page of delete actions or a burst of messages changes the history many times in one turn.
    if (syncQueued_)
        return;
    syncQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        // A `sync` that ran in the meantime has cleared the flag, and this call then has nothing
        // left to do.
        if (syncQueued_)
            sync();
    });
}

void MessageListModel::sync() {
    syncQueued_ = false;
    const std::vector<Ref> next = currentRefs();
    const int oldSize = int(rows_.size());
    const int newSize = int(next.size());

    // Pages come in above and messages below: only what lies between the rows that match at both
    // ends is compared by key.
    int head = 0;
    while (head < oldSize && head < newSize && rows_[head].key == next[head].key)
        ++head;
    // The limits subtract `head` so that no row is counted at both ends. From A, B, C to A, B, X,
    // C, `head` is 2 and `tail` is 1, which leaves only X to compare.
    int tail = 0;
    while (tail < oldSize - head && tail < newSize - head &&
           rows_[oldSize - 1 - tail].key == next[newSize - 1 - tail].key)
        ++tail;

    QHash<QString, int> nextIndex;
    for (int i = head; i < newSize - tail; ++i)
        nextIndex.insert(next[i].key, i);
    // The rows that stay keep their order (the history is sorted and the pending list only grows at
    // its end), so removals then insertions reach the new list.
    QList<int> removed;
    int lastKept = -1;
    bool ordered = true;
    for (int i = head; i < oldSize - tail; ++i) {
        const auto found = nextIndex.constFind(rows_[i].key);
        if (found == nextIndex.cend()) {
            removed.append(i);
            continue;
        }
        // A kept row whose new index is below that of the kept row before it has changed its
        // order. Removals and insertions cannot express that, so the model is reset.
        if (*found < lastKept)
            ordered = false;
        lastKept = *found;
    }
    if (!ordered) {
        beginResetModel();
        rows_.clear();
        for (const Ref& ref : next)
            rows_.push_back(rowOf(ref));
        endResetModel();
        return;
    }
    // Runs are removed from the back so that the lower indices still hold: for 2, 3, 6, row 6 goes
    // first, then 2 to 3 together. Qt wants each begin call before the rows change.
    for (qsizetype r = removed.size() - 1; r >= 0;) {
        qsizetype s = r;
        while (s > 0 && removed[s - 1] == removed[s] - 1)
            --s;
        beginRemoveRows({}, removed[s], removed[r]);
        rows_.erase(rows_.begin() + removed[s], rows_.begin() + removed[r] + 1);
        endRemoveRows();
        r = s - 1;
    }

    // After the removals the middle of `rows_` holds only rows that stay; whatever the new list
    // has beyond them must be inserted.
    QSet<QString> kept;
    for (int i = head; i < int(rows_.size()) - tail; ++i)
        kept.insert(rows_[i].key);
    QList<int> added;
    for (int i = head; i < newSize - tail; ++i)
        if (!kept.contains(next[i].key))
            added.append(i);
    // The indices are positions in the new list. Taken in ascending order, each run lands at its
    // final place, because everything before it is already there.
    forRuns(added, [&](int first, int last) {
        beginInsertRows({}, first, last);
        std::vector<Row> inserted;
        inserted.reserve(last - first + 1);
        for (int i = first; i <= last; ++i)
            inserted.push_back(rowOf(next[i]));
        rows_.insert(rows_.begin() + first, std::make_move_iterator(inserted.begin()),
                     std::make_move_iterator(inserted.end()));
        endInsertRows();
    });

    // Both lists now agree index by index, so the contents can be compared directly, including the
    // rows at both ends that were skipped before.
    QList<int> changedRows;
    for (int i = 0; i < newSize; ++i) {
        Row& row = rows_[i];
        const Ref& now = next[i];
        if (row.deleted == now.deleted && row.record == *now.record)
            continue;
        row.record = *now.record;
        row.deleted = now.deleted;
        row.pending = now.pending;
        changedRows.append(i);
    }
    forRuns(changedRows, [&](int first, int last) { emit dataChanged(index(first), index(last)); });
}

int MessageListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

// Pending rows are passed over, as their key is not a MessageUUID. The result is -1 when no
// confirmed row matches.
int MessageListModel::rowOfMessage(const QString& messageUuid) const {
    for (int i = 0; i < int(rows_.size()); ++i)
        if (!rows_[i].isPending && rows_[i].key == messageUuid)
            return i;
    return -1;
}

void MessageListModel::setSenderName(const QString& userUuid, const QString& name) {
    // `value` gives an empty string for an unknown user too; `contains` tells that apart from a
    // stored empty name, so the first empty name is still recorded and announced.
    if (senderNames_.value(userUuid) == name && senderNames_.contains(userUuid))
        return;
    senderNames_.insert(userUuid, name);
    emit senderChanged(userUuid);
}

QString MessageListModel::senderName(int row) const {
    const MessageRecord& r = rows_[row].record;
    // Until a name has been set for the user, the one carried by the record itself is used.
    return senderNames_.value(r.userUuid, r.name);
}

QString MessageListModel::accessibleText(int row) const {
    const Row& r = rows_[row];
    QString when;
    try {
        // A time that cannot be formatted leaves its part empty, and the rest of the row is still
        // read out.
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
    // The state is left out for a deleted row, which is announced only as DELETED.
    if (!r.deleted && contentState)
        if (const QString state = contentState(r.record); !state.isEmpty())
            content += QStringLiteral(", ") + state;
    return senderName(row) + QStringLiteral(", ") + when + QStringLiteral(": ") + content;
}

QVariant MessageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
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
        // An invalid variant means that the record has no send state; 0 and -1 are passed on as
        // values.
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
