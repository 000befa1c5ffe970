// A fresh store in a temporary folder, chats on it and sealed frames for them.
#pragma once

#include "codec/message_codec.h"
#include "engine/test_support.h"
#include "messages/message_tables.h"
#include "store/database.h"
#include "store/migrations.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

namespace vesk::test {

using Json = nlohmann::ordered_json;

// A version 7 UUID whose time part is n, so that identifiers made in a row sort in that order.
inline QString orderedUuid(quint64 n) {
    const QString hex = QStringLiteral("%1").arg(n, 12, 16, QLatin1Char('0'));
    return hex.left(8) + u'-' + hex.mid(8, 4) + QStringLiteral("-7000-8000-") +
           QUuid::createUuid().toString(QUuid::Id128).right(12);
}

inline QString randomUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Opens vesk.db in its own temporary folder as appDatabase, with every migration run.
class TempStore {
public:
    TempStore() {
        db_ = await(Database::open(QDir(dir_.path()).filePath(QStringLiteral("vesk.db"))));
        await(ensureMigrationTable(*db_));
        await(runMigrations(*db_));
        setAppDatabase(db_);
    }
    Database& db() { return *db_; }
    QString path() const { return dir_.path(); }

    qint64 count(const QString& sql, QVariantList args = {}) {
        const SqlRows rows = await(db_->query(sql, std::move(args)));
        return rows.isEmpty() ? -1 : rows.first().first().toLongLong();
    }

private:
    QTemporaryDir dir_;
    std::shared_ptr<Database> db_;
};

inline NewChat newChat(const QString& chatUuid = randomUuid()) {
    NewChat chat;
    chat.chatUuid = chatUuid;
    chat.userUuid = randomUuid();
    chat.key = QUuid::createUuid().toString(QUuid::Id128);
    chat.chatName = QStringLiteral("Chat ") + chatUuid.left(4);
    chat.chatAvatarUuid = randomUuid();
    chat.name = QStringLiteral("Me");
    chat.avatarUuid = randomUuid();
    return chat;
}

inline MessageRecord textRecord(const QString& chatUuid, const QString& userUuid, quint64 order,
                                qint64 createdAt, const QString& text = QString()) {
    MessageRecord record;
    record.messageUuid = orderedUuid(order);
    record.chatUuid = chatUuid;
    record.userUuid = userUuid;
    record.kind = QStringLiteral("text");
    record.text = text.isNull() ? QStringLiteral("message %1").arg(order) : text;
    record.createdAt = createdAt;
    record.name = QStringLiteral("Bob");
    record.avatarUuid = QStringLiteral("bob-avatar");
    return record;
}

inline Json frameJson(const QString& key, const MessageRecord& record) {
    const QString text = await(buildMessageFrame(key, record));
    return Json::parse(text.toStdString());
}

inline QString jsonText(const Json& json) {
    return QString::fromStdString(json.dump());
}

// One entry of a LastPageMessages reply.
inline Json lastPage(const QString& chatUuid, const Json& frames) {
    Json page = Json::object();
    page["ChatUUID"] = chatUuid.toStdString();
    page["Messages"] = frames;
    return page;
}

} // namespace vesk::test
