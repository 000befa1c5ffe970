// The room socket "/qo/node/room/ws?Token=&ChatUUID=&UUID=" of a chat's video meeting. A
// participant is named by its memberId, its UserUUID in the chat, ":" and the UUID of its
// connection. A newcomer gets the MemberList of the others and they get MemberJoined, each with
// TURN credentials of their own; offers, answers and candidates go to the named participant
// only, with Member set to the sender.
#pragma once

#include "http.h"
#include "socket_backlog.h"
#include "store.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <variant>

class QWebSocket;

namespace vesk::devserver {

struct TurnSettings {
    QByteArray secret;
    qint64 lifetimeSeconds = 86400;
};

class RoomHub : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxSignalBytes = 64 * 1024;

    // A participant that leaves more than `maxBacklogBytes` unread is closed.
    RoomHub(Store& store, TurnSettings turn, qint64 maxBacklogBytes, QObject* parent = nullptr);
    ~RoomHub() override;

    // Checks an upgrade request before the handshake; answers and returns false when refused.
    bool admit(HttpConnection& connection);
    void adopt(QWebSocket* socket);

private:
    struct Participant {
        QWebSocket* socket = nullptr;
        QString chatUuid;
        QString userUuid;
        QString memberId;
    };
    struct Admission {
        QString chatUuid;
        QString userUuid;
        QString memberId;
    };

    // The participant's identity, or the HTTP status and text of the refusal.
    std::variant<Admission, std::pair<int, QString>> check(const HttpRequest& request);
    void onText(QWebSocket* socket, const QString& text);
    void refuse(QWebSocket* socket, const QString& reason);
    void drop(QWebSocket* socket);
    QList<Participant*>& room(const QString& chatUuid) { return rooms_[chatUuid]; }
    Participant* find(QWebSocket* socket);

    Store& store_;
    TurnSettings turn_;
    SocketBacklog backlog_;
    // Each room in joining order.
    QHash<QString, QList<Participant*>> rooms_;
    QHash<QWebSocket*, Participant*> participants_;
};

} // namespace vesk::devserver
