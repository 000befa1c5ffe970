// The chats on this device, newest activity first, as a list model. It is also the directory of chat
// Keys that decoding reads: it is loaded from the Chat table and every change of that table goes
// through it, so a received frame finds its Key without a query.
#pragma once

#include "model/chat_row.h"
#include "model/message_record.h"

#include <functional>
#include <optional>
#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace vesk {

class ChatListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        ChatUuidRole = Qt::UserRole + 1,
        ChatNameRole,
        PreviewRole,   // "Name: preview", or empty
        UpdatedAtRole, // seconds
        ChatAvatarUuidRole,
    };

    explicit ChatListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ChatRow>& rows() const { return rows_; }
    const ChatRow& at(int row) const { return rows_.at(row); }
    int indexOf(const QString& chatUuid) const;
    // The row of the chat, or null; valid until the next change of the model.
    const ChatRow* find(const QString& chatUuid) const;
    std::optional<QString> keyOf(const QString& chatUuid) const;

    // Takes a list read from the store. Rows that stay are moved and updated in place, the others
    // inserted or removed, so views keep their state and only changed rows are redrawn.
    void assign(QList<ChatRow> rows);
    void prepend(ChatRow row);
    void remove(const QString& chatUuid);
    // Changes one row in place; false when the chat is not listed.
    bool update(const QString& chatUuid, const std::function<void(ChatRow&)>& change);
    // Shows the record as the chat's newest message and moves the chat to the top.
    void showMessage(const QString& chatUuid, const MessageRecord& record);

signals:
    // A listed chat's row changed (an edit, a preview, a local avatar); the conversation of that
    // chat takes the new row.
    void chatChanged(const vesk::ChatRow& row);

private:
    void moveRow(int from, int to);
    void changed(int row);

    QList<ChatRow> rows_;
};

} // namespace vesk
