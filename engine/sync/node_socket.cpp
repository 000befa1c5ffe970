/*
 * Keeps the home state connected to the server and turns received frames into stored, shown and
 * acknowledged messages. connectNodeSocket() opens a socket, loads the newest pages and only then
 * subscribes its NodeLink, which passes frames, errors and the end to the onNodeSocket functions.
 * handleNodeFrame() does the work for a frame and writes the acknowledgement last. A failed
 * connect and a closed socket both lead to scheduleReconnect(), which starts the next attempt. The
 * functions share HomeState, which can go away during a wait, so the coroutines test a QPointer
 * before they touch it again.
 */
#include "node_socket.h"

#include "api/api_client.h"
#include "codec/message_codec.h"
#include "core/app_config.h"
#include "core/failure.h"
#include "core/platform.h"
#include "home/home_state.h"
#include "messages/message_tables.h"
#include "messages/page_store.h"
#include "net/tls.h"
#include "notify/push.h"
#include "store/queries.h"
#include "ui/error_display.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <qcorotimer.h>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace vesk {

namespace {

using Json = nlohmann::ordered_json;

// The kind goes into the Failure of a connect that did not succeed and into the "1:" report of a
// later error.
FailureKind socketFailureKind(QAbstractSocket::SocketError error) {
    switch (error) {
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return FailureKind::Tls;
    case QAbstractSocket::SocketTimeoutError:
        return FailureKind::Timeout;
    default:
        return FailureKind::Socket;
    }
}

// Opens the socket and waits for the handshake, at most `deadline`.
QCoro::Task<void> openWithin(QWebSocket& socket, QNetworkRequest request,
                             std::chrono::milliseconds deadline) {
    enum class Outcome { Pending, Connected, Failed };
    Outcome outcome = Outcome::Pending;
    std::optional<QAbstractSocket::SocketError> error;
    // The only thing awaited here. A socket signal restarts it with 0 ms through settle(); if none
    // comes, it fires at the deadline with the outcome still Pending.
    QTimer wake;
    wake.setSingleShot(true);
    const auto settle = [&](Outcome result) {
        // A failed handshake can raise both error and disconnected; the first signal decides the
        // outcome.
        if (outcome != Outcome::Pending)
            return;
        outcome = result;
        wake.start(0);
    };
    // wake is the context object, so the connections are gone once this coroutine's locals are,
    // and a later signal cannot reach them.
    QObject::connect(&socket, &QWebSocket::connected, &wake, [&] { settle(Outcome::Connected); });
    QObject::connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &wake,
                     [&](QAbstractSocket::SocketError code) {
                         error = code;
                         settle(Outcome::Failed);
                     });
    QObject::connect(&socket, &QWebSocket::disconnected, &wake, [&] { settle(Outcome::Failed); });
    wake.start(deadline);
    // The socket is a reference owned elsewhere and may be deleted during the wait; it is used
    // afterwards only if this pointer still holds.
    QPointer<QWebSocket> guard(&socket);
    socket.open(request);
    co_await wake;
    if (!guard)
        throw Failure(QStringLiteral("The node socket went away while connecting"), FailureKind::Socket);
    if (outcome == Outcome::Connected)
        co_return;
    if (outcome == Outcome::Pending) {
        socket.abort();
        // Whole seconds are shown: 10000 ms reads as "10 s".
        throw Failure(
            QStringLiteral("The node socket did not connect within %1 s").arg(deadline.count() / 1000),
            FailureKind::Timeout);
    }
    // A socket that disconnects without an error may have no text of its own. In that case error
    // is unset too, and the kind falls back to Socket.
    const QString text = socket.errorString().isEmpty()
                             ? QStringLiteral("The node socket closed while connecting")
                             : socket.errorString();
    throw Failure(text, error ? socketFailureKind(*error) : FailureKind::Socket);
}

// A missing key or a value that is not text gives a null QString instead of an exception, so an
// echo with incomplete fields is still published.
QString textField(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

HomeEvent updatingEvent(bool updating) {
    HomeEvent event;
    event.type = HomeEvent::Type::Updating;
    event.updating = updating;
    return event;
}

// Started from a timer, with nobody awaiting it, so it has to catch for itself.
// connectNodeSocket() reports failures up to the page fetch on its own; what arrives here was
// thrown after that.
QCoro::Task<void> reconnect(HomeState& home) {
    QPointer<HomeState> self(&home);
    try {
        co_await connectNodeSocket(home);
    } catch (...) {
        if (self)
            reportErrorLater(home.context, QStringLiteral("connect: "), std::current_exception());
    }
}

void scheduleReconnect(HomeState& home) {
    QPointer<HomeState> self(&home);
    // The home state is the timer's context, so its destruction cancels the shot. Whether its
    // events are closed is tested when the timer fires, because that can change during the delay.
    QTimer::singleShot(home.reconnectDelay, &home, [self] {
        if (self && !self->homeEventsClosed())
            reconnect(*self);
    });
}

// What a node socket needs beside the socket itself: the frames and errors that arrive before the
// subscription (kept, so that nothing received while the newest pages load is lost), the ping that
// closes a connection whose server stopped answering, and an end that is handled once.
class NodeLink : public QObject {
public:
    // As a child of the socket, the link is deleted together with it. The home state is held by a
    // QPointer because the link does not own it.
    NodeLink(HomeState& home, QWebSocket& socket) : QObject(&socket), home_(&home), socket_(socket) {
        connect(&socket, &QWebSocket::textMessageReceived, this, [this](const QString& frame) {
            if (subscribed_)
                deliver(frame);
            else
                early_.append(frame);
        });
        connect(&socket, &QWebSocket::pong, this, [this] { pongSeen_ = true; });
        connect(&socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [this](QAbstractSocket::SocketError error) { errorEvent(error); });
        connect(&socket, &QWebSocket::disconnected, this, [this] {
            // An end before the subscription is only remembered here; subscribe() acts on it after
            // the kept frames and errors.
            closed_ = true;
            if (subscribed_)
                end();
        });
        ping_.setInterval(kNodePingInterval);
        connect(&ping_, &QTimer::timeout, this, [this] { ping(); });
    }

    void startPing() {
        // Lets the first tick send a ping; with false it would abort a fresh connection.
        pongSeen_ = true;
        ping_.start();
    }

    void subscribe() {
        // From here on new frames and errors bypass the kept ones. deliver() does not wait for a
        // frame to be handled, so frames start in order of arrival but can finish in another.
        subscribed_ = true;
        const QStringList frames = std::exchange(early_, {});
        for (const QString& frame : frames)
            deliver(frame);
        for (int i = std::exchange(earlyErrors_, 0); i > 0; --i)
            reportError();
        // The state is checked as well because a connection can end without a disconnected signal,
        // leaving closed_ false.
        if (closed_ || socket_.state() != QAbstractSocket::ConnectedState)
            end();
    }

private:
    void deliver(const QString& frame) {
        if (!home_)
            return;
        // The writer is tied to this socket, so an acknowledgement goes back on the connection
        // that brought the frame. Handling can outlast the socket; the text is then dropped.
        QPointer<QWebSocket> socket(&socket_);
        onNodeSocketData(*home_, frame, [socket](const QString& text) {
            if (socket)
                socket->sendTextMessage(text);
        });
    }

    void errorEvent(QAbstractSocket::SocketError error) {
        // The server closing the connection is the end of the stream, not an error of it.
        if (error != QAbstractSocket::RemoteHostClosedError) {
            if (subscribed_)
                reportError();
            else
                ++earlyErrors_;
        }
        // Some errors end the connection without a disconnected signal; the end still comes.
        QTimer::singleShot(0, this, [this] {
            // Looked at one event loop turn later, after the socket has finished handling the
            // error. A disconnected signal that comes too does no harm, since end() runs once.
            if (subscribed_ && socket_.state() == QAbstractSocket::UnconnectedState)
                end();
        });
    }

    void reportError() {
        if (home_)
            onNodeSocketError(*home_, socket_);
    }

    void end() {
        if (ended_)
            return;
        // Without this flag one close could be handled twice, and two reconnects would be
        // scheduled.
        ended_ = true;
        ping_.stop();
        if (home_)
            onNodeSocketDone(*home_, socket_);
    }

    void ping() {
        // The previous ping had a full interval to be answered. A server that falls silent is
        // therefore dropped at the second tick at the latest, and the close then reaches end()
        // like any other.
        if (!pongSeen_) {
            socket_.abort();
            return;
        }
        pongSeen_ = false;
        socket_.ping();
    }

    QPointer<HomeState> home_;
    QWebSocket& socket_;
    QTimer ping_;
    QStringList early_;
    int earlyErrors_ = 0;
    bool subscribed_ = false;
    bool closed_ = false;
    bool ended_ = false;
    bool pongSeen_ = true;
};

// Called only for a newly stored record. The chat list is brought up to date before the Message
// event goes out, so a listener that reads the list finds the new preview there.
QCoro::Task<void> showReceived(HomeState& home, MessageRecord record) {
    QPointer<HomeState> self(&home);
    qsizetype index = -1;
    for (qsizetype i = 0; i < home.chatList.size(); ++i) {
        if (home.chatList[i].chatUuid == record.chatUuid) {
            index = i;
            break;
        }
    }
    if (index >= 0) {
        home.updateChatPreview(index, record);
    } else {
        // A stored chat missing from the list: the list is reloaded, with this message as its preview.
        QList<ChatRow> chats = co_await loadChatList();
        if (!self)
            co_return;
        home.chatList = std::move(chats);
    }
    home.stateUpdated();
    HomeEvent event;
    event.type = HomeEvent::Type::Message;
    // The record is moved only now, after the preview has read it; listeners share one constant
    // copy.
    event.message = std::make_shared<const MessageRecord>(std::move(record));
    home.publishHomeEvent(event);
}

} // namespace

QCoro::Task<void> connectNodeSocket(HomeState& home) {
    QPointer<HomeState> self(&home);
    QPointer<QWebSocket> socket;
    NodeLink* link = nullptr;
    // The catch block only keeps the exception, so that success and failure pass the same test for
    // a living home state before either touches it.
    std::exception_ptr failure;
    try {
        // Thrown inside the try block, so a missing account is reported and tried again like a
        // failed connect.
        if (!home.token || !home.device)
            throw Failure(QStringLiteral("Nobody is signed in"), FailureKind::Validation);
        // Token and Device are hexadecimal and UUID texts; they go into the address as they are.
        const QUrl address(QStringLiteral("wss://") + appConfig().apiHost +
                           QStringLiteral("/qo/node/ws?Token=") + *home.token + QStringLiteral("&Device=") +
                           *home.device);
        socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &home);
        // The websocket takes its TLS settings from the socket, not from the request.
        socket->setSslConfiguration(clientSslConfiguration());
        // Created before the socket opens, so that it already listens when the first frame
        // arrives.
        link = new NodeLink(home, *socket);
        co_await openWithin(*socket, serviceRequest(address), kNodeConnectDeadline);
        if (!self)
            co_return;
        // The old socket is replaced only after the new handshake has succeeded; a failed attempt
        // leaves it in place.
        QPointer<QWebSocket> previous = home.nodeSocket;
        home.nodeSocket = socket;
        if (previous && previous != socket)
            previous->deleteLater();
        // Pinging starts before the page fetch, so a connection that dies during the fetch is
        // noticed.
        link->startPing();
        co_await fetchLastPages(home);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The link is not subscribed yet, so closing here does not reach onNodeSocketDone(), and
        // the reconnect below is the only one scheduled.
        if (socket) {
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->close();
            else
                socket->abort();
            // A socket that failed before the handshake finished belongs to nobody else and is
            // deleted here. One that failed during the fetch is already home.nodeSocket and stays
            // until the next successful connect replaces it.
            if (socket != home.nodeSocket)
                socket->deleteLater();
        }
        reportErrorLater(home.context, QStringLiteral("3:"), failure);
        if (!home.homeEventsClosed())
            scheduleReconnect(home);
        co_return;
    }
    // The state leaves updating before the subscription. If the connection has closed during the
    // fetch, subscribe() ends the link at once and onNodeSocketDone() sets updating again; in the
    // other order that would be overwritten.
    home.updating = false;
    home.loading = false;
    home.stateUpdated();
    home.publishHomeEvent(updatingEvent(false));
    if (socket && link)
        link->subscribe();
}

QCoro::Task<void> fetchLastPages(HomeState& home) {
    QPointer<HomeState> self(&home);
    Json chats = Json::array();
    for (const ChatRow& chat : home.chatList)
        chats.push_back(chat.chatUuid.toStdString());
    const QueryItems query{{QStringLiteral("Token"), home.token.value_or(QString())}};
    const QString reply = co_await apiPostJson(QStringLiteral("LastPageMessages"), query, std::move(chats));
    // The pages must be stored before the list is loaded, or the reload would miss them. Neither
    // step uses the home state, so its test can wait until both are done. An exception goes to the
    // caller, which treats it as a failed connect.
    co_await storeLastPages(reply);
    QList<ChatRow> chatList = co_await loadChatList();
    if (!self)
        co_return;
    home.chatList = std::move(chatList);
    home.stateUpdated();
}

QCoro::Task<void> onNodeSocketData(HomeState& home, QString frame, FrameWriter write) {
    QPointer<HomeState> self(&home);
    try {
        // An echo returns normally as well, so notifyFrameHandled() also runs after one.
        co_await handleNodeFrame(home, std::move(frame), std::move(write));
        if (self)
            co_await notifyFrameHandled(home);
    } catch (...) {
        if (self)
            reportErrorLater(home.context, QStringLiteral("5:"), std::current_exception());
    }
}

void onNodeSocketError(HomeState& home, QWebSocket& socket) {
    // The texts are read when the report is made, so errors replayed by subscribe() show what the
    // socket says at that moment. Without a close reason the text ends with the colon.
    reportErrorLater(home.context, QStringLiteral("1:"), socket.errorString() + u':' + socket.closeReason(),
                     socketFailureKind(socket.error()));
}

void onNodeSocketDone(HomeState& home, QWebSocket& socket) {
    // The home state is being torn down: the close is its own.
    if (home.homeEventsClosed())
        return;
    const QString reason = socket.closeReason();
    if (!reason.isEmpty())
        reportErrorLater(home.context, QStringLiteral("2:"), reason);
    // Set before the event is published, so that a listener reading the state agrees with the
    // event.
    home.updating = true;
    home.stateUpdated();
    home.publishHomeEvent(updatingEvent(true));
    scheduleReconnect(home);
}

QCoro::Task<void> handleNodeFrame(HomeState& home, QString text, FrameWriter write) {
    QPointer<HomeState> self(&home);
    // Kept in a named variable because the parser reads through pointers into it. The last
    // argument turns exceptions off: malformed text gives a discarded value, which becomes a
    // Decoding failure below.
    const QByteArray utf8 = text.toUtf8();
    const Json frame = Json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
    if (frame.is_discarded() || !frame.is_object())
        throw Failure(QStringLiteral("A node socket frame is not a JSON object"), FailureKind::Decoding);

    const auto payload = frame.find("Payload");
    // Only a Payload that is present and is empty text marks an echo; a missing one or one of
    // another type goes on to the decoder.
    if (payload != frame.end() && payload->is_string() && payload->get_ref<const std::string&>().empty()) {
        HomeEvent event;
        event.type = HomeEvent::Type::Echo;
        event.echo = std::make_shared<const MessageFrame>(
            MessageFrame{textField(frame, "MessageUUID"), textField(frame, "ChatUUID"),
                         textField(frame, "UserUUID"), QString()});
        home.publishHomeEvent(event);
        co_return;
    }

    const auto messageUuid = frame.find("MessageUUID");
    if (messageUuid == frame.end() || !messageUuid->is_string())
        throw Failure(QStringLiteral("A node socket frame has no MessageUUID text"), FailureKind::Decoding);
    // Built before decoding, so a frame that could not be acknowledged fails before anything is
    // stored.
    const QString ack = ackFrameText(QString::fromStdString(messageUuid->get<std::string>()));

    std::optional<MessageRecord> record = co_await decodeMessage(frame);
    if (!self)
        co_return;
    // Without a record there is nothing to store or show, but the frame is still acknowledged.
    if (record) {
        const bool inserted = co_await storeMessage(*record);
        if (!self)
            co_return;
        // A withheld message stays in the store and is acknowledged; only its preview and its
        // event are left out.
        bool withheld = false;
        if (inserted && reviewMode()) {
            withheld = co_await isBlocked(record->chatUuid.value_or(QString()), record->userUuid);
            if (!self)
                co_return;
        }
        if (inserted && !withheld)
            co_await showReceived(home, std::move(*record));
        if (!self)
            co_return;
    }
    // Reached only if nothing above threw. On first delivery storeMessage() returns true and the
    // message is shown before this; the same frame sent again gives false and comes straight here.
    write(ack);
}

} // namespace vesk
