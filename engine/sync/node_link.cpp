/*
 * Runs one QWebSocket from handshake to end and reduces its signals to three: a frame, a failure,
 * an end. The owner awaits open() and then calls subscribe(); in between, frames gather in early_
 * and errors are counted in earlyErrors_, and subscribe() replays them in that order before an end
 * that has already happened. A close can be noticed by the disconnected signal, after an error or
 * inside subscribe(); these paths meet in end(), which ended_ lets through once. quiet_ silences
 * failure and end reports once the owner shuts the link down or deletes it.
 */
#include "node_link.h"

#include "core/failure.h"
#include "net/tls.h"

#include <optional>
#include <qcorotimer.h>
#include <QRegularExpression>
#include <QWebSocket>

namespace vesk {

// A code without a case of its own, such as ConnectionRefusedError, counts as Socket.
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

namespace {

// The websocket reports a handshake answered with a status other than 101 only in its error text.
std::optional<QString> refusedStatusText(const QString& errorText) {
    // Group 1 is the code and group 2 the optional reason in brackets: "http status code: 401
    // (Unauthorized)" gives "401 Unauthorized", and without the brackets the result is "401".
    static const QRegularExpression status(QStringLiteral("http status code: (\\d{3})(?: \\(([^)]*)\\))?"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = status.match(errorText);
    if (!match.hasMatch())
        return std::nullopt;
    const QString reason = match.captured(2).trimmed();
    return reason.isEmpty() ? match.captured(1) : match.captured(1) + u' ' + reason;
}

} // namespace

NodeLink::NodeLink(QObject* parent) : QObject(parent) {
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // The websocket takes its TLS settings from the socket, not from the request.
    socket_->setSslConfiguration(clientSslConfiguration());
    connect(socket_, &QWebSocket::textMessageReceived, this, [this](const QString& frame) {
        if (subscribed_)
            emit frameReceived(frame);
        else
            early_.append(frame);
    });
    connect(socket_, &QWebSocket::pong, this, [this] { pongSeen_ = true; });
    connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError error) { errorEvent(error); });
    // Before subscribe() the close is only remembered, so that the owner hears of it after the
    // kept frames.
    connect(socket_, &QWebSocket::disconnected, this, [this] {
        closed_ = true;
        if (subscribed_)
            end();
    });
    ping_.setInterval(kNodePingInterval);
    connect(&ping_, &QTimer::timeout, this, [this] { ping(); });
}

NodeLink::~NodeLink() {
    // Set before the abort, which can raise disconnected: no ended signal may leave a link that is
    // being destroyed.
    quiet_ = true;
    if (socket_)
        socket_->abort();
}

QCoro::Task<void> NodeLink::open(QUrl address, std::chrono::milliseconds deadline) {
    enum class Outcome { Pending, Connected, Failed };
    Outcome outcome = Outcome::Pending;
    std::optional<QAbstractSocket::SocketError> error;
    // The coroutine waits on this timer alone. It fires at the deadline, or at once when settle()
    // restarts it with 0 ms, so an outcome still Pending after the wait means that the deadline
    // passed.
    QTimer wake;
    wake.setSingleShot(true);
    const auto settle = [&](Outcome result) {
        if (outcome != Outcome::Pending)
            return;
        outcome = result;
        wake.start(0);
    };
    // With wake as their context, these connections end together with the locals that the lambdas
    // capture by reference.
    QObject::connect(socket_, &QWebSocket::connected, &wake, [&] { settle(Outcome::Connected); });
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &wake,
                     [&](QAbstractSocket::SocketError code) {
                         error = code;
                         settle(Outcome::Failed);
                     });
    QObject::connect(socket_, &QWebSocket::disconnected, &wake, [&] { settle(Outcome::Failed); });
    wake.start(deadline);
    // The owner may delete the link during the wait, so members are read again only after this
    // pointer is tested.
    QPointer<NodeLink> self(this);
    socket_->open(serviceRequest(address));
    co_await wake;
    if (!self || !socket_)
        throw Failure(QStringLiteral("The node socket went away while connecting"), FailureKind::Socket);
    if (outcome == Outcome::Connected) {
        // Stands in for a first pong; otherwise the first tick would abort instead of pinging.
        pongSeen_ = true;
        ping_.start();
        co_return;
    }
    if (outcome == Outcome::Pending) {
        socket_->abort();
        throw Failure(
            QStringLiteral("The node socket did not connect within %1 s").arg(deadline.count() / 1000),
            FailureKind::Timeout);
    }
    const QString text = socket_->errorString();
    if (const std::optional<QString> status = refusedStatusText(text)) {
        // The text starts with the three digits, so "401 Unauthorized" is kept as 401.
        refusedStatus_ = status->left(3).toInt();
        throw Failure(QStringLiteral("The server refused the node socket: %1").arg(*status),
                      FailureKind::HttpStatus);
    }
    throw Failure(text.isEmpty() ? QStringLiteral("The node socket closed while connecting") : text,
                  error ? socketFailureKind(*error) : FailureKind::Socket);
}

void NodeLink::subscribe() {
    subscribed_ = true;
    QPointer<NodeLink> self(this);
    // The list is taken out of the member first, and the link is tested on each turn, because a
    // slot may delete it.
    const QStringList frames = std::exchange(early_, {});
    for (const QString& frame : frames) {
        if (!self)
            return;
        emit frameReceived(frame);
    }
    for (int i = std::exchange(earlyErrors_, 0); i > 0 && self; --i)
        emit failed();
    // closed_ covers a disconnected signal that came early, the state check an end that came
    // without one.
    if (self && (closed_ || !isConnected()))
        end();
}

void NodeLink::send(const QString& frame) {
    if (socket_)
        socket_->sendTextMessage(frame);
}

void NodeLink::shutDown() {
    quiet_ = true;
    ping_.stop();
    if (!socket_)
        return;
    // close() performs the closing handshake and needs an open connection; in other states the
    // socket is dropped at once.
    if (socket_->state() == QAbstractSocket::ConnectedState)
        socket_->close();
    else
        socket_->abort();
}

bool NodeLink::isConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QString NodeLink::errorText() const {
    return socket_ ? socket_->errorString() : QString();
}

QAbstractSocket::SocketError NodeLink::error() const {
    return socket_ ? socket_->error() : QAbstractSocket::UnknownSocketError;
}

QString NodeLink::closeReason() const {
    return socket_ ? socket_->closeReason() : QString();
}

void NodeLink::errorEvent(QAbstractSocket::SocketError error) {
    if (quiet_)
        return;
    // The server closing the connection is the end of the stream, not an error of it.
    if (error != QAbstractSocket::RemoteHostClosedError) {
        if (subscribed_)
            emit failed();
        else
            ++earlyErrors_;
    }
    // Some errors end the connection without a disconnected signal; the end still comes.
    QTimer::singleShot(0, this, [this] {
        // If disconnected arrives as well, ended_ drops the second call.
        if (subscribed_ && socket_ && socket_->state() == QAbstractSocket::UnconnectedState)
            end();
    });
}

void NodeLink::end() {
    if (ended_)
        return;
    ended_ = true;
    ping_.stop();
    if (!quiet_)
        emit ended();
}

void NodeLink::ping() {
    if (!socket_)
        return;
    // Each tick judges the ping before it: a ping at 10 s that is still unanswered at 20 s aborts
    // the socket.
    if (!pongSeen_) {
        socket_->abort();
        return;
    }
    pongSeen_ = false;
    socket_->ping();
}

} // namespace vesk
