// Helpers of the node socket tests: events and dialogs of a home state, members' sealed messages.
#pragma once

#include "api/api_client.h"
#include "core/app_config.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "home/home_state.h"
#include "messages/message_fixtures.h"
#include "store/queries.h"
#include "ui/error_display.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace vesk::test {

struct Identity {
    QString chatUuid;
    QString userUuid;
};

// A verb for an account through the client's own API client.
inline QJsonObject verbObject(const QString& verb, const QString& token, QueryItems extra = {}) {
    QueryItems query{{QStringLiteral("Token"), token}};
    query.append(extra);
    const QString body = await(apiGet(verb, std::move(query)));
    return QJsonDocument::fromJson(body.toUtf8()).object();
}

inline Identity identityOf(const QJsonObject& object) {
    return Identity{object.value(QStringLiteral("ChatUUID")).toString(),
                    object.value(QStringLiteral("UserUUID")).toString()};
}

// The texts of the error dialogs open on a window.
inline QStringList dialogTexts(QWidget& window) {
    QStringList texts;
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        texts.append(dialog->text());
    return texts;
}

inline void closeDialogs(QWidget& window) {
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        dialog->dismiss();
    QTest::qWait(0);
}

// A text message of a member, ready to seal.
inline MessageRecord memberText(const Identity& member, const QString& text,
                                qint64 createdAt = nowSeconds()) {
    MessageRecord record;
    record.messageUuid = newUuidV7();
    record.chatUuid = member.chatUuid;
    record.userUuid = member.userUuid;
    record.kind = QStringLiteral("text");
    record.text = text;
    record.createdAt = createdAt;
    record.name = QStringLiteral("Bob");
    record.avatarUuid = QStringLiteral("bob-avatar");
    return record;
}

inline QString sealedFrame(const QString& key, const MessageRecord& record) {
    return await(buildMessageFrame(key, record));
}

} // namespace vesk::test
