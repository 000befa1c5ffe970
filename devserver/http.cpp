/*
 * Accepts TLS connections on the loopback address and serves HTTP/1.1 requests on each of them,
 * one at a time. HttpServer takes a place from the ConnectionGate, runs the handshake and then
 * gives the socket to an HttpConnection. That object is a state machine driven by socket signals:
 * it reads a head, calls the service, takes in the body if the service asks for it, and sends one
 * reply. It then returns to the head state or closes. The socket owns both the connection and the
 * ticket for its place, so deleting the socket cleans up both.
 */
#include "http.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <QIODevice>
#include <QSocketNotifier>
#include <QSslSocket>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vesk::devserver {

namespace {

constexpr qint64 kChunkBytes = 256 * 1024;
// Limits what a streamed reply queues in memory for a slow client; the last chunk added may go
// past it.
constexpr qint64 kMaxPendingWriteBytes = 1024 * 1024;
// An early refusal still reads a body up to this size, so that the client, still sending, sees
// the reply rather than a reset connection.
constexpr qint64 kMaxDrainBytes = 64 * 1024 * 1024;
// Longer than Qt's clients keep an idle connection, so that they, not the service, close it.
constexpr int kIdleMs = 130 * 1000;

} // namespace

HttpConnection::HttpConnection(QSslSocket* socket, HttpService& service, int headTimeoutMs)
    : QObject(socket), socket_(socket), service_(service) {
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleMs);
    connect(&idle_, &QTimer::timeout, this, &HttpConnection::onIdle);
    headDeadline_.setSingleShot(true);
    headDeadline_.setInterval(headTimeoutMs);
    connect(&headDeadline_, &QTimer::timeout, this, &HttpConnection::onHeadTimeout);
    // The first request comes with the connection: a peer that sends none is not kept waiting for.
    headDeadline_.start();
    connect(socket_, &QIODevice::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket_, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    // pumpResponse counts both plain and encrypted bytes still queued, so progress on either has
    // to wake it.
    const auto onWritten = [this] {
        idle_.start();
        if (state_ == State::Responding)
            pumpResponse();
    };
    connect(socket_, &QIODevice::bytesWritten, this, onWritten);
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, onWritten);
    idle_.start();
    // Data decrypted before this object was connected raises no new readyRead. The call is posted
    // so that construction finishes first.
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

// A sink still held here has not seen its whole body, so it is told to give up.
HttpConnection::~HttpConnection() {
    if (sink_)
        sink_->abort();
}

QByteArray HttpConnection::reasonPhrase(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

void HttpConnection::onReadyRead() {
    idle_.start();
    switch (state_) {
    case State::Head:
        readHead();
        break;
    case State::ReadingBody:
        readBodyBytes();
        break;
    case State::Streaming:
        streamBodyBytes();
        break;
    case State::Draining:
        drainBodyBytes();
        break;
    case State::Handling:
    case State::Responding:
    case State::Closing:
        // A next request waits until this reply is out.
        break;
    }
}

void HttpConnection::readHead() {
    const qint64 available = socket_->bytesAvailable();
    if (available <= 0)
        return;
    // Peeking leaves the bytes in the socket, so an incomplete head is looked at again from its
    // start when more arrives, and an upgrade request stays there for the websocket server.
    const QByteArray peeked = socket_->peek(std::min(available, kMaxHeadBytes));
    const qsizetype length = requestHeadLength(peeked);
    request_ = HttpRequest{};
    request_.peer = socket_->peerAddress();
    bodyRemaining_ = 0;
    responseWillClose_ = false;
    if (length < 0) {
        headDeadline_.stop();
        state_ = State::Handling;
        responseWillClose_ = true;
        respondText(431, QStringLiteral("Request head too large"));
        return;
    }
    if (length == 0) {
        // On a kept connection the deadline starts with the first bytes of the next head. Later
        // bytes do not restart it, so a head that trickles in still times out, although each piece
        // restarts the idle timer.
        if (!headDeadline_.isActive())
            headDeadline_.start();
        return;
    }
    headDeadline_.stop();
    state_ = State::Handling;
    headLength_ = length;
    headConsumed_ = false;
    // The length includes the closing blank line, and the parser gets the head without it: "GET /
    // HTTP/1.1", "Host: a" and the blank line make 27 bytes, of which 23 are parsed.
    if (const auto error = parseRequestHead(peeked.left(length - 4), request_)) {
        responseWillClose_ = true;
        respondText(400, *error);
        return;
    }
    // From here on this counts the body bytes not yet taken from the socket. Whether the
    // connection can be kept depends on it.
    bodyRemaining_ = request_.contentLength.value_or(0);
    if (request_.hasTransferEncoding) {
        responseWillClose_ = true;
        respondText(411, QStringLiteral("Content-Length required; chunked bodies are not accepted"));
        return;
    }
    // The websocket server reads the upgrade request itself.
    if (!request_.isWebSocketUpgrade())
        consumeHead();
    service_.handle(*this);
}

// Can be called repeatedly: a second skip would eat bytes of the body or of the next request. For
// an upgrade, the head stays unread until a reply refuses it.
void HttpConnection::consumeHead() {
    if (headConsumed_)
        return;
    socket_->skip(headLength_);
    headConsumed_ = true;
}

// Sent once a service has decided to read the body, so a client that waits for permission does not
// send a body that is refused at once.
void HttpConnection::sendContinueIfAsked() {
    if (headerHasToken(request_.header("expect"), "100-continue") && bodyRemaining_ > 0)
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
}

// Unread body bytes would be taken for the next request's head, so a reply sent before the body is
// used up also closes the connection. This sets responseWillClose_, which endResponse then acts
// on.
void HttpConnection::writeHead(int status, qint64 length, const QByteArray& contentType) {
    // A refused upgrade ends the connection: the client will not send another request on it.
    if (!request_.keepAlive || bodyRemaining_ > 0 || request_.isWebSocketUpgrade())
        responseWillClose_ = true;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    head += "Content-Type: " + contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    head += responseWillClose_ ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    socket_->write(head);
}

void HttpConnection::respond(int status, const QByteArray& body, const QByteArray& contentType) {
    // One reply per request: a second answer would be read as the reply to the next request.
    if (state_ != State::Handling && state_ != State::ReadingBody && state_ != State::Streaming)
        return;
    // The sink leaves the member before abort() runs, so no other path can abort it a second time.
    if (state_ == State::Streaming && sink_) {
        auto sink = std::move(sink_);
        sink->abort();
    }
    consumeHead();
    writeHead(status, body.size(), contentType);
    socket_->write(body);
    endResponse();
}

void HttpConnection::respondText(int status, const QString& text) {
    respond(status, text.toUtf8(), "text/plain; charset=utf-8");
}

void HttpConnection::respondJson(const std::string& json) {
    respond(200, QByteArray::fromStdString(json), "application/json; charset=utf-8");
}

// `size` must be the exact number of bytes to send, since it is announced before the first read.
// The reply may outlast this call; the connection owns `source` until then.
void HttpConnection::respondStream(std::unique_ptr<QIODevice> source, qint64 size,
                                   const QByteArray& contentType) {
    if (state_ != State::Handling)
        return;
    consumeHead();
    writeHead(200, size, contentType);
    source_ = std::move(source);
    sourceRemaining_ = size;
    state_ = State::Responding;
    pumpResponse();
}

void HttpConnection::pumpResponse() {
    QByteArray buffer;
    // Stops when enough is queued and goes on from there when the socket reports progress. With an
    // empty queue, a 600 KiB file goes out in one pass as chunks of 256, 256 and 88 KiB. The state
    // is checked again each time because writing can end the connection.
    while (state_ == State::Responding && sourceRemaining_ > 0 &&
           socket_->bytesToWrite() + socket_->encryptedBytesToWrite() < kMaxPendingWriteBytes) {
        buffer.resize(std::min(kChunkBytes, sourceRemaining_));
        const qint64 read = source_->read(buffer.data(), buffer.size());
        if (read <= 0) {
            // The status line is already out; a cut-short body is all that can tell the client.
            qWarning("devserver: reading a stored file failed: %s", qPrintable(source_->errorString()));
            state_ = State::Closing;
            socket_->abort();
            return;
        }
        socket_->write(buffer.constData(), read);
        sourceRemaining_ -= read;
    }
    // An empty source gets here without a read. The source is released first, so its file is not
    // held open while the connection waits for another request.
    if (state_ == State::Responding && sourceRemaining_ == 0) {
        source_.reset();
        endResponse();
    }
}

void HttpConnection::endResponse() {
    if (responseWillClose_) {
        // A client that asked for 100-continue may be holding its body back, and draining could
        // then wait for bytes that do not come. Otherwise a refused body with 10 MiB to come is
        // drained, while one with 100 MiB to come is over the limit and the connection closes
        // straight away.
        const bool bodyWillCome = !headerHasToken(request_.header("expect"), "100-continue");
        if (bodyRemaining_ > 0 && bodyRemaining_ <= kMaxDrainBytes && bodyWillCome) {
            state_ = State::Draining;
            drainBodyBytes();
        } else {
            closeAfterWrite();
        }
        return;
    }
    state_ = State::Head;
    // A next request that is already buffered raises no new readyRead. Posting the call keeps a
    // run of such requests from nesting on the stack.
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

// Unlike abort(), disconnectFromHost() sends what is queued first. The idle timer keeps running,
// so a peer that stops reading is still cut off.
void HttpConnection::closeAfterWrite() {
    state_ = State::Closing;
    socket_->disconnectFromHost();
}

void HttpConnection::readBody(qint64 limit, std::function<void(const QByteArray&)> onBody) {
    consumeHead();
    // Judged by the announced length, before any of the body is read, which also bounds the
    // reserve() below by `limit`.
    if (bodyRemaining_ > limit) {
        respondText(413, QStringLiteral("Body too large: at most %1 bytes").arg(limit));
        return;
    }
    sendContinueIfAsked();
    body_.clear();
    body_.reserve(bodyRemaining_);
    onBody_ = std::move(onBody);
    state_ = State::ReadingBody;
    // Part of the body may have arrived with the head, so reading starts without waiting for a
    // signal. With an empty or fully buffered body, onBody runs before readBody returns.
    readBodyBytes();
}

void HttpConnection::readBodyBytes() {
    if (bodyRemaining_ > 0) {
        // Reads no further than this body's end, leaving the bytes of a following request in the
        // socket.
        const QByteArray piece = socket_->read(bodyRemaining_);
        body_ += piece;
        bodyRemaining_ -= piece.size();
    }
    if (bodyRemaining_ == 0) {
        state_ = State::Handling;
        // Callback and body leave the members first, because the callback may reply and so make
        // the connection ready for another request.
        auto onBody = std::move(onBody_);
        const QByteArray body = std::exchange(body_, {});
        onBody(body);
    }
}

void HttpConnection::streamBody(std::unique_ptr<BodySink> sink) {
    consumeHead();
    sendContinueIfAsked();
    sink_ = std::move(sink);
    state_ = State::Streaming;
    streamBodyBytes();
}

void HttpConnection::streamBodyBytes() {
    QByteArray buffer(kChunkBytes, Qt::Uninitialized);
    while (state_ == State::Streaming && bodyRemaining_ > 0 && socket_->bytesAvailable() > 0) {
        const qint64 read = socket_->read(buffer.data(), std::min(kChunkBytes, bodyRemaining_));
        if (read <= 0)
            break;
        // Counted before the sink sees the piece, so after a failed write the number still matches
        // what is left to drain.
        bodyRemaining_ -= read;
        // On an error the state is still Streaming, so the reply itself aborts the sink.
        if (const auto error = sink_->write(buffer.constData(), read)) {
            responseWillClose_ = true;
            respondText(500, *error);
            return;
        }
    }
    if (state_ == State::Streaming && bodyRemaining_ == 0) {
        // Leaving Streaming first lets finish() reply without the sink being aborted. The sink is
        // destroyed when finish() returns, so a later reply must not rely on it.
        state_ = State::Handling;
        auto sink = std::move(sink_);
        sink->finish(*this);
    }
}

void HttpConnection::drainBodyBytes() {
    while (bodyRemaining_ > 0 && socket_->bytesAvailable() > 0)
        bodyRemaining_ -= socket_->skip(std::min(bodyRemaining_, kChunkBytes));
    if (bodyRemaining_ == 0)
        closeAfterWrite();
}

// Hands the socket over, with the head of an upgrade still unread in it. This object cuts its ties
// to the socket and is deleted later, since the caller may be running inside handle(). The ticket
// stays with the socket, so the connection keeps its place in the gate.
QSslSocket* HttpConnection::takeSocket() {
    idle_.stop();
    headDeadline_.stop();
    state_ = State::Closing;
    QSslSocket* socket = socket_;
    socket->disconnect(this);
    setParent(nullptr);
    deleteLater();
    return socket;
}

void HttpConnection::onDisconnected() {
    if (sink_) {
        auto sink = std::move(sink_);
        sink->abort();
    }
    state_ = State::Closing;
    idle_.stop();
    headDeadline_.stop();
    // Takes this object along as the socket's child; it is deferred because the socket is still
    // emitting the signal.
    socket_->deleteLater();
}

void HttpConnection::onHeadTimeout() {
    if (state_ != State::Head)
        return;
    state_ = State::Closing;
    idle_.stop();
    socket_->abort();
}

// Fires in whatever state the connection is, so a service that holds a request for 130 seconds
// without traffic loses it too. The abort leads to onDisconnected, which deletes the socket.
void HttpConnection::onIdle() {
    if (sink_) {
        auto sink = std::move(sink_);
        sink->abort();
    }
    state_ = State::Closing;
    socket_->abort();
}

namespace {

int descriptorShare() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    // A connection may hold a stored file open besides its socket; the database and the
    // process keep a few more.
    const rlim_t free = limit.rlim_cur > 64 ? limit.rlim_cur - 64 : 0;
    // A limit of 1024 descriptors gives (1024 - 64) / 2 = 480 connections; a limit of 64 or less
    // gives the minimum of 8.
    return int(std::clamp<rlim_t>(free / 2, 8, 1 << 20));
}

} // namespace

ConnectionGate::ConnectionGate(ConnectionLimits limits, QObject* parent)
    : QObject(parent), limits_(limits), maxTotal_(descriptorShare()) {
    // A configured total can lower the share worked out from descriptors but not raise it; zero or
    // less leaves it as it is.
    if (limits_.maxTotal > 0)
        maxTotal_ = std::min(maxTotal_, limits_.maxTotal);
}

// Checks the limit per address alone; the caller has to check isFull() first. Each success must be
// matched by one release(), which the ticket sees to.
bool ConnectionGate::admit(const QHostAddress& peer) {
    if (limits_.maxPerAddress > 0 && byAddress_.value(peer) >= limits_.maxPerAddress)
        return false;
    ++byAddress_[peer];
    ++total_;
    return true;
}

void ConnectionGate::release(const QHostAddress& peer) {
    const auto it = byAddress_.find(peer);
    if (it == byAddress_.end())
        return;
    if (--*it == 0)
        byAddress_.erase(it);
    // Taken before the count drops, so placeFreed is emitted just when a full gate gets room, not
    // at each release.
    const bool wasFull = isFull();
    --total_;
    if (wasFull)
        emit placeFreed();
}

namespace {

// Holds a connection's place while the socket lives, as its child: the websocket server drops
// every signal connection of a socket it takes over, so a connection to `destroyed` would not do.
class ConnectionTicket : public QObject {
public:
    ConnectionTicket(ConnectionGate& gate, QHostAddress peer, QObject* socket)
        : QObject(socket), gate_(&gate), peer_(std::move(peer)) {}
    ~ConnectionTicket() override {
        if (gate_)
            gate_->release(peer_);
    }

private:
    // Becomes null if the gate is destroyed before the socket.
    QPointer<ConnectionGate> gate_;
    QHostAddress peer_;
};

} // namespace

HttpServer::HttpServer(QString name, HttpService& service, const QSslConfiguration& tls, ConnectionGate& gate,
                       QObject* parent)
    : QObject(parent), name_(std::move(name)), service_(service), tls_(tls), gate_(gate) {
    retry_.setSingleShot(true);
    retry_.setInterval(250);
    connect(&retry_, &QTimer::timeout, this, &HttpServer::resumeAccepting);
    // Queued: a place is freed while a socket is being destroyed.
    connect(&gate_, &ConnectionGate::placeFreed, this, &HttpServer::resumeAccepting, Qt::QueuedConnection);
}

HttpServer::~HttpServer() {
    // The connections go before the listener and the gate they count against.
    const auto sockets = findChildren<QSslSocket*>(Qt::FindDirectChildrenOnly);
    qDeleteAll(sockets);
    // The notifier has to go before the descriptor it watches is closed.
    delete notifier_;
    if (listener_ >= 0)
        ::close(listener_);
}

bool HttpServer::listen(quint16 port, QString* error) {
    const auto fail = [&](const char* step) {
        // The message is built before close(), which could overwrite errno.
        if (error)
            *error = QStringLiteral("%1 host cannot listen on 127.0.0.1:%2: %3 failed: %4")
                         .arg(name_)
                         .arg(port)
                         .arg(QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
        return false;
    };
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0)
        return fail("socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return fail("bind");
    if (::listen(listener_, SOMAXCONN) != 0)
        return fail("listen");
    socklen_t length = sizeof address;
    // With port 0 the system picks a free port, and this is how port_ learns which.
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return fail("getsockname");
    port_ = ntohs(address.sin_port);
    notifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &HttpServer::acceptReady);
    return true;
}

void HttpServer::resumeAccepting() {
    // A place freed during the pause after a failed accept does not cut it short. When the pause
    // ends, the single-shot timer is already inactive.
    if (notifier_ && !retry_.isActive() && !gate_.isFull())
        notifier_->setEnabled(true);
}

void HttpServer::acceptReady() {
    while (!gate_.isFull()) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int descriptor =
            ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Out of descriptors or memory: pause rather than fail the same accept in a loop.
            qWarning("devserver: %s host cannot accept: %s", qPrintable(name_), strerror(errno));
            notifier_->setEnabled(false);
            retry_.start();
            return;
        }
        const QHostAddress address(reinterpret_cast<const sockaddr*>(&peer));
        // Over the limit for its address, the connection is closed without a handshake, and the
        // loop goes on to the next one waiting.
        if (!gate_.admit(address)) {
            ::close(descriptor);
            continue;
        }
        startHandshake(descriptor, address);
    }
    // Every place is taken: new connections wait in the listen queue until one ends.
    notifier_->setEnabled(false);
}

void HttpServer::startHandshake(int descriptor, const QHostAddress& peer) {
    auto* socket = new QSslSocket(this);
    // Created before anything can fail, so deleting the socket gives the place back on each path
    // below.
    new ConnectionTicket(gate_, peer, socket);
    // On failure the socket has not taken the descriptor over, so it is closed here.
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(descriptor);
        delete socket;
        return;
    }
    socket->setSslConfiguration(tls_);
    // Owns the handshake's connections: they end with it.
    auto* handshake = new QTimer(socket);
    handshake->setSingleShot(true);
    // Shared by timeout, error and disconnect. abort() may itself lead back here, which is
    // harmless because repeated deleteLater() calls delete once.
    const auto giveUp = [socket] {
        socket->abort();
        socket->deleteLater();
    };
    connect(handshake, &QTimer::timeout, socket, giveUp);
    connect(socket, &QAbstractSocket::errorOccurred, handshake, giveUp);
    connect(socket, &QAbstractSocket::disconnected, handshake, giveUp);
    connect(socket, &QSslSocket::encrypted, handshake, [this, socket, handshake] {
        // Removes the deadline and the failure handlers together; from here on HttpConnection
        // decides when the socket ends.
        delete handshake;
        new HttpConnection(socket, service_, gate_.limits().headTimeoutMs);
    });
    handshake->start(gate_.limits().handshakeTimeoutMs);
    socket->startServerEncryption();
}

} // namespace vesk::devserver
