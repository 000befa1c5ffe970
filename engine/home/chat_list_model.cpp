/*
 * Keeps the chats in one flat list and tells views about each change in the narrowest form: a row
 * inserted, removed, moved or changed. Lookups scan the list by ChatUUID, and find and keyOf build
 * on indexOf. Edits of a single row go through update, which reports only a real difference.
 * assign brings the list to a given order step by step instead of resetting the model.
 */
#include "chat_list_model.h"

#include <algorithm>
#include <QHash>
#include <QSet>

namespace vesk {

ChatListModel::ChatListModel(QObject* parent) : QAbstractListModel(parent) {}

int ChatListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant ChatListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size())
        return {};
    const ChatRow& row = rows_.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ChatNameRole:
        return row.chatName;
    case ChatUuidRole:
        return row.chatUuid;
    case PreviewRole:
        // Only when both parts are missing is the preview empty; with just a preview "hi" the text
        // is ": hi".
        if (!row.lastName && !row.preview)
            return QString();
        return row.lastName.value_or(QString()) + QStringLiteral(": ") + row.preview.value_or(QString());
    case UpdatedAtRole:
        return row.updatedAt;
    case ChatAvatarUuidRole:
        return row.chatAvatarUuid;
    default:
        return {};
    }
}

QHash<int, QByteArray> ChatListModel::roleNames() const {
    return {{ChatUuidRole, "chatUuid"},
            {ChatNameRole, "chatName"},
            {PreviewRole, "preview"},
            {UpdatedAtRole, "updatedAt"},
            {ChatAvatarUuidRole, "chatAvatarUuid"}};
}

int ChatListModel::indexOf(const QString& chatUuid) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_.at(i).chatUuid == chatUuid)
            return int(i);
    return -1;
}

const ChatRow* ChatListModel::find(const QString& chatUuid) const {
    const int i = indexOf(chatUuid);
    return i >= 0 ? &rows_.at(i) : nullptr;
}

std::optional<QString> ChatListModel::keyOf(const QString& chatUuid) const {
    const ChatRow* row = find(chatUuid);
    // Returns a copy of the key, so the result outlives the next change of the model, unlike the
    // pointer from find.
    return row ? std::optional<QString>(row->key) : std::nullopt;
}

void ChatListModel::moveRow(int from, int to) {
    // Qt refuses a move of a row onto its own place, so this case must not reach beginMoveRows.
    if (from == to)
        return;
    // Qt's destination is the row before which the moved row lands, counted before the move.
    beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
    // Moving 0 to 2 in A, B, C gives B, C, A, and Qt was told destination 3. Moving 2 to 0 gives
    // C, A, B with destination 0.
    rows_.move(from, to);
    endMoveRows();
}

void ChatListModel::changed(int row) {
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
    emit chatChanged(rows_.at(row));
}

// First drops the rows that are not wanted, then fixes the places from the front, so that the rows
// before i already match incoming. From A, B, C to C, D, A: B is removed, C moves from 1 to 0, D
// is inserted at 1, and A is then found at 2 and stays.
void ChatListModel::assign(QList<ChatRow> incoming) {
    QSet<QString> wanted;
    for (const ChatRow& row : incoming)
        wanted.insert(row.chatUuid);
    // Going backwards keeps the indexes of the rows still to be visited valid after a removal.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (!wanted.contains(rows_.at(i).chatUuid)) {
            beginRemoveRows({}, i, i);
            rows_.removeAt(i);
            endRemoveRows();
        }
    }
    QHash<QString, int> position;
    for (qsizetype i = 0; i < rows_.size(); ++i)
        position.insert(rows_.at(i).chatUuid, int(i));
    for (int i = 0; i < incoming.size(); ++i) {
        const ChatRow& row = incoming.at(i);
        const auto found = position.constFind(row.chatUuid);
        if (found == position.constEnd()) {
            beginInsertRows({}, i, i);
            rows_.insert(i, row);
            endInsertRows();
        } else {
            const int from = *found;
            if (from != i)
                moveRow(from, i);
            if (!(rows_.at(i) == row)) {
                rows_[i] = row;
                changed(i);
            }
        }
        // Rows between i and the moved row shifted by one; rebuild the positions of the rest lazily.
        if (found == position.constEnd() || *found != i) {
            // The map now holds only rows behind i. When nothing shifted it is left alone, as its
            // entries for the later rows are still right.
            position.clear();
            for (qsizetype j = i + 1; j < rows_.size(); ++j)
                position.insert(rows_.at(j).chatUuid, int(j));
        }
    }
}

void ChatListModel::prepend(ChatRow row) {
    // Removing first keeps the chat from being listed twice. The row is the function's own copy,
    // so its ChatUUID stays valid during the removal.
    remove(row.chatUuid);
    beginInsertRows({}, 0, 0);
    rows_.prepend(std::move(row));
    endInsertRows();
}

void ChatListModel::remove(const QString& chatUuid) {
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        if (rows_.at(i).chatUuid != chatUuid)
            continue;
        beginRemoveRows({}, i, i);
        rows_.removeAt(i);
        endRemoveRows();
    }
}

bool ChatListModel::update(const QString& chatUuid, const std::function<void(ChatRow&)>& change) {
    const int i = indexOf(chatUuid);
    if (i < 0)
        return false;
    // The change is made on a copy, so that it can be compared with the listed row. An unchanged
    // row sends no signal but still returns true.
    ChatRow row = rows_.at(i);
    change(row);
    if (!(row == rows_.at(i))) {
        rows_[i] = std::move(row);
        changed(i);
    }
    return true;
}

void ChatListModel::showMessage(const QString& chatUuid, const MessageRecord& record) {
    const int i = indexOf(chatUuid);
    if (i < 0)
        return;
    update(chatUuid, [&](ChatRow& row) {
        row.lastName = record.name;
        row.preview = (record.kind == u"text" || record.kind == u"markdown") ? record.text.value_or(QString())
                                                                             : record.kind;
        // A late or older message does not move the chat back in time.
        row.updatedAt = std::max(row.updatedAt, record.createdAt);
    });
    // update writes in place and does not reorder, so i still names this chat.
    moveRow(i, 0);
}

} // namespace vesk
