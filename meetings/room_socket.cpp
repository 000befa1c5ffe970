/*
 * Connects the room's WebSocket, keeps its frames in a queue and hands them to onFrame one by one.
 * The owner awaits open, then calls listen once, and awaits close at the end. onData fills the
 * queue and pumpFrames empties it, with pumping_ keeping a second loop from starting. stopped_
 * marks a socket that failed or closed, closing_ a teardown; either one ends the loop after the
 * current frame and silences later reports.
 */
#include "room_socket.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "core/uuid.h"
#include "net/tls.h"

#include <QUrlQuery>
#include <QWebSocket>

#include <qcorosignal.h>
#include <qcorowebsocket.h>

namespace vesk {

RoomSocket::RoomSocket(QObject* parent) : QObject(parent) {
    pingTimer_.setInterval(SocketPingInterval);
    connect(&pingTimer_, &QTimer::timeout, this, &RoomSocket::sendPing);
}

RoomSocket::~RoomSocket() {
    // Disconnected first, so that the signals of the abort do not reach an object that is being
    // destroyed.
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

QCoro::Task<bool> RoomSocket::open(QString token, QString chatUuid) {
    sessionUuid_ = newUuidV4();
    QUrl url = serviceUrl(appConfig().apiHost, QStringLiteral("/qo/node/room/ws"), true);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("Token"), token);
    query.addQueryItem(QStringLiteral("ChatUUID"), chatUuid);
    query.addQueryItem(QStringLiteral("UUID"), sessionUuid_);
    url.setQuery(query);

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setSslConfiguration(clientSslConfiguration());
    // The service sends the MemberList as soon as the socket is open, before this coroutine
    // resumes: frames are kept from the start and handled once listening begins.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& frame) { onData(frame, false); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& frame) { onData(QString::fromUtf8(frame), true); });
    const QNetworkRequest request = serviceRequest(url);
    QPointer<RoomSocket> self(this);
    const bool opened = co_await qCoro(socket).open(request, ApiTimeout);
    // The socket went with the page.
    if (!self)
        throw Failure(QStringLiteral("The meeting page is closed"));
    if (!opened || socket->state() != QAbstractSocket::ConnectedState) {
        QString reason = socket->errorString();
        // A socket without a recorded error reports UnknownSocketError, so a connect that failed
        // with that value counts as a time-out. Both values are read before abort changes the
        // socket's state.
        const bool timedOut = socket->error() == QAbstractSocket::UnknownSocketError;
        socket->abort();
        socket->deleteLater();
        if (timedOut)
            throw Failure(QStringLiteral("The room socket did not connect within 10 s"),
                          FailureKind::Timeout);
        throw Failure(reason, FailureKind::Socket);
    }
    // close ran during the connect. socket_ was still null then, so close had nothing to shut, and
    // the new socket has to be closed here.
    if (closing_) {
        socket->close();
        socket->deleteLater();
        co_return false;
    }
    socket_ = socket;
    pingTimer_.start();
    co_return true;
}

// Needs the socket_ that a successful open sets. A second call would connect the handlers twice
// and report things twice.
void RoomSocket::listen() {
    listening_ = true;
    if (!frames_.isEmpty() && !pumping_)
        pumpFrames();
    connect(socket_, &QWebSocket::pong, this, [this] { pongMissing_ = false; });
    connect(socket_, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &RoomSocket::onError);
    connect(socket_, &QWebSocket::disconnected, this, &RoomSocket::onDone);
}

// The first tick, 10 s after the connect, sends a ping. If no pong has cleared pongMissing_ by the
// tick at 20 s, the socket is aborted, and its disconnected signal leads to the report in onDone.
void RoomSocket::sendPing() {
    if (!socket_)
        return;
    // A socket that did not answer the last ping is gone.
    if (pongMissing_) {
        pingTimer_.stop();
        socket_->abort();
        return;
    }
    pongMissing_ = true;
    socket_->ping();
}

void RoomSocket::onData(const QString& frame, bool binary) {
    if (closing_ || stopped_)
        return;
    // Strictly one frame after another: an Offer or Candidate must not overtake the MemberList
    // that creates its sender's entry.
    frames_.enqueue({frame, binary});
    // While the loop waits in onFrame, a new frame is only queued; the running loop picks it up.
    if (listening_ && !pumping_)
        pumpFrames();
}

QCoro::Task<void> RoomSocket::pumpFrames() {
    // Set before the first wait, so that onData cannot start a second loop beside this one.
    pumping_ = true;
    QPointer<RoomSocket> self(this);
    // self is tested first because onFrame may return after this object was deleted; the other
    // conditions read members.
    while (self && !frames_.isEmpty() && listening_ && !stopped_ && !closing_) {
        const auto [frame, binary] = frames_.dequeue();
        try {
            // Thrown inside the try, so a binary frame is reported like a failed handler. The loop
            // then goes on with the next frame unless the report made the owner stop it.
            if (binary)
                throw Failure(QStringLiteral("The room signal is not text"), FailureKind::Decoding);
            co_await onFrame(frame);
        } catch (...) {
            // A frame that the teardown cut short reports nothing.
            if (self && !closing_ && onFailure)
                onFailure(QStringLiteral("riwl:") + errorText(std::current_exception()));
        }
    }
    if (!self)
        co_return;
    // Cleared before the signal, so that whoever it wakes sees no loop running. The signal means
    // that no frame is being handled; after a stop the queue may still hold some.
    pumping_ = false;
    emit framesDrained();
}

void RoomSocket::onError() {
    if (!socket_ || stopped_ || closing_)
        return;
    // Listening ends with the first error.
    stopped_ = true;
    const QString reason = socket_->closeReason();
    // Without a close reason the text ends in ":closed". Both values go into one arg call, so a
    // "%2" inside the error text is not replaced.
    if (onFailure)
        onFailure(QStringLiteral("riwe:%1:%2")
                      .arg(socket_->errorString(), reason.isEmpty() ? QStringLiteral("closed") : reason));
}

void RoomSocket::onDone() {
    // Stopped before the checks, so the pings also end when onError has already reported the
    // failure.
    pingTimer_.stop();
    if (!socket_ || stopped_ || closing_)
        return;
    stopped_ = true;
    const QString reason = socket_->closeReason();
    if (onFailure)
        onFailure(QStringLiteral("riwd:") + (reason.isEmpty() ? QStringLiteral("closed") : reason));
}

// A text written while the socket is not connected is dropped without an error.
void RoomSocket::write(const QString& text) {
    if (closing_)
        return;
    if (sendFrame)
        sendFrame(text);
    else if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->sendTextMessage(text);
}

// Waits up to 3 s for the socket and up to 5 s for the current frame, then returns regardless.
// onFrame must not await this: the loop could not finish until it returned, so the wait would run
// its full time.
QCoro::Task<void> RoomSocket::close() {
    QPointer<RoomSocket> self(this);
    closing_ = true;
    pingTimer_.stop();
    if (QPointer<QWebSocket> socket = socket_) {
        // The page is closing: the close that follows reports nothing.
        stopped_ = true;
        socket->disconnect(this);
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->close();
            // Tested again because close may already have disconnected or deleted the socket;
            // waiting for a signal that has passed would take the whole 3 s.
            if (socket && socket->state() != QAbstractSocket::UnconnectedState)
                co_await qCoro(socket.data(), &QWebSocket::disconnected, std::chrono::milliseconds(3000));
        }
        if (socket)
            socket->deleteLater();
    }
    // The object may have been deleted during the wait, and pumping_ is a member.
    if (!self)
        co_return;
    // A frame being handled stops at its next step; its work is undone there.
    if (pumping_)
        co_await qCoro(this, &RoomSocket::framesDrained, std::chrono::milliseconds(5000));
}

} // namespace vesk
