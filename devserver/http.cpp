#include "http.h"

#include <algorithm>
#include <QIODevice>
#include <QSslServer>
#include <QSslSocket>
#include <QStringDecoder>

namespace vesk::devserver {

namespace {

// Room for a report, whose query carries a whole message record.
constexpr qint64 kMaxHeadBytes = 128 * 1024;
constexpr qint64 kChunkBytes = 256 * 1024;
constexpr qint64 kMaxPendingWriteBytes = 1024 * 1024;
// An early refusal still reads a body up to this size, so that the client, still sending, sees
// the reply rather than a reset connection.
constexpr qint64 kMaxDrainBytes = 64 * 1024 * 1024;
// Longer than Qt's clients keep an idle connection, so that they, not the service, close it.
constexpr int kIdleMs = 130 * 1000;

std::optional<QString> decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool headerHasToken(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

QString HttpRequest::path() const {
    QString path;
    for (const QString& segment : segments)
        path += u'/' + segment;
    return path.isEmpty() ? QStringLiteral("/") : path;
}

std::optional<QString> HttpRequest::queryValue(QStringView name) const {
    for (const auto& [key, value] : query)
        if (key == name)
            return value;
    return std::nullopt;
}

bool HttpRequest::isWebSocketUpgrade() const {
    return method == "GET" && headerHasToken(header("upgrade"), "websocket") &&
           headerHasToken(header("connection"), "upgrade");
}

std::optional<QList<QPair<QString, QString>>> parseQuery(QByteArrayView query) {
    QList<QPair<QString, QString>> pairs;
    if (query.isEmpty())
        return pairs;
    for (QByteArray part : query.toByteArray().split('&')) {
        if (part.isEmpty())
            continue;
        part.replace('+', ' ');
        const qsizetype equals = part.indexOf('=');
        const auto name = decodeUtf8(QByteArray::fromPercentEncoding(equals < 0 ? part : part.left(equals)));
        const auto value =
            decodeUtf8(QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : part.mid(equals + 1)));
        if (!name || !value)
            return std::nullopt;
        pairs.append({*name, *value});
    }
    return pairs;
}

std::optional<QString> parseRequestHead(const QByteArray& head, HttpRequest& request) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    if (requestLine.size() != 3)
        return QStringLiteral("Malformed request line");
    request.method = requestLine[0];
    request.target = requestLine[1];
    const QByteArray& version = requestLine[2];
    if (request.method.isEmpty() || !std::all_of(request.method.begin(), request.method.end(), isTokenChar))
        return QStringLiteral("Malformed request method");
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return QStringLiteral("Unsupported HTTP version");
    if (!request.target.startsWith('/'))
        return QStringLiteral("Malformed request target");

    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            continue;
        if (line.startsWith(' ') || line.startsWith('\t'))
            return QStringLiteral("Folded header lines are not accepted");
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return QStringLiteral("Malformed header line");
        const QByteArray name = line.left(colon).toLower();
        if (!std::all_of(name.begin(), name.end(), isTokenChar))
            return QStringLiteral("Malformed header name");
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            if (!ok || length < 0 || value.isEmpty() ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return QStringLiteral("Malformed Content-Length");
            if (request.contentLength && *request.contentLength != length)
                return QStringLiteral("Conflicting Content-Length headers");
            request.contentLength = length;
        }
        if (name == "transfer-encoding")
            request.hasTransferEncoding = true;
        QByteArray& stored = request.headers[name];
        stored = stored.isEmpty() ? value : stored + ", " + value;
    }

    const QByteArray connection = request.header("connection");
    request.keepAlive = version == "HTTP/1.1" ? !headerHasToken(connection, "close")
                                              : headerHasToken(connection, "keep-alive");

    const qsizetype mark = request.target.indexOf('?');
    const QByteArray path = mark < 0 ? request.target : request.target.left(mark);
    if (path != "/") {
        for (const QByteArray& raw : path.mid(1).split('/')) {
            const auto segment = decodeUtf8(QByteArray::fromPercentEncoding(raw));
            if (!segment)
                return QStringLiteral("Malformed path");
            request.segments.append(*segment);
        }
    }
    auto query = parseQuery(mark < 0 ? QByteArrayView() : QByteArrayView(request.target).sliced(mark + 1));
    if (!query)
        return QStringLiteral("Malformed query");
    request.query = std::move(*query);
    return std::nullopt;
}

HttpConnection::HttpConnection(QSslSocket* socket, HttpService& service)
    : QObject(socket), socket_(socket), service_(service) {
    idle_.setSingleShot(true);
    idle_.setInterval(kIdleMs);
    connect(&idle_, &QTimer::timeout, this, &HttpConnection::onIdle);
    connect(socket_, &QIODevice::readyRead, this, &HttpConnection::onReadyRead);
    connect(socket_, &QAbstractSocket::disconnected, this, &HttpConnection::onDisconnected);
    const auto onWritten = [this] {
        idle_.start();
        if (state_ == State::Responding)
            pumpResponse();
    };
    connect(socket_, &QIODevice::bytesWritten, this, onWritten);
    connect(socket_, &QSslSocket::encryptedBytesWritten, this, onWritten);
    idle_.start();
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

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
    const QByteArray peeked = socket_->peek(std::min(available, kMaxHeadBytes));
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    request_ = HttpRequest{};
    request_.peer = socket_->peerAddress();
    bodyRemaining_ = 0;
    responseWillClose_ = false;
    if (end < 0) {
        if (peeked.size() >= kMaxHeadBytes) {
            state_ = State::Handling;
            responseWillClose_ = true;
            respondText(431, QStringLiteral("Request head too large"));
        }
        return;
    }
    state_ = State::Handling;
    headLength_ = end + 4;
    headConsumed_ = false;
    if (const auto error = parseRequestHead(peeked.left(end), request_)) {
        responseWillClose_ = true;
        respondText(400, *error);
        return;
    }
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

void HttpConnection::consumeHead() {
    if (headConsumed_)
        return;
    socket_->skip(headLength_);
    headConsumed_ = true;
}

void HttpConnection::sendContinueIfAsked() {
    if (headerHasToken(request_.header("expect"), "100-continue") && bodyRemaining_ > 0)
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
}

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
    if (state_ == State::Responding && sourceRemaining_ == 0) {
        source_.reset();
        endResponse();
    }
}

void HttpConnection::endResponse() {
    if (responseWillClose_) {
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
    if (socket_->bytesAvailable() > 0)
        QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

void HttpConnection::closeAfterWrite() {
    state_ = State::Closing;
    socket_->disconnectFromHost();
}

void HttpConnection::readBody(qint64 limit, std::function<void(const QByteArray&)> onBody) {
    consumeHead();
    if (bodyRemaining_ > limit) {
        respondText(413, QStringLiteral("Body too large: at most %1 bytes").arg(limit));
        return;
    }
    sendContinueIfAsked();
    body_.clear();
    body_.reserve(bodyRemaining_);
    onBody_ = std::move(onBody);
    state_ = State::ReadingBody;
    readBodyBytes();
}

void HttpConnection::readBodyBytes() {
    if (bodyRemaining_ > 0) {
        const QByteArray piece = socket_->read(bodyRemaining_);
        body_ += piece;
        bodyRemaining_ -= piece.size();
    }
    if (bodyRemaining_ == 0) {
        state_ = State::Handling;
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
        bodyRemaining_ -= read;
        if (const auto error = sink_->write(buffer.constData(), read)) {
            responseWillClose_ = true;
            respondText(500, *error);
            return;
        }
    }
    if (state_ == State::Streaming && bodyRemaining_ == 0) {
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

QSslSocket* HttpConnection::takeSocket() {
    idle_.stop();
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
    socket_->deleteLater();
}

void HttpConnection::onIdle() {
    if (sink_) {
        auto sink = std::move(sink_);
        sink->abort();
    }
    state_ = State::Closing;
    socket_->abort();
}

HttpServer::HttpServer(QString name, HttpService& service, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent), name_(std::move(name)), service_(service), server_(new QSslServer(this)) {
    server_->setSslConfiguration(tls);
    server_->setHandshakeTimeout(10000);
    server_->setMaxPendingConnections(1000);
    connect(server_, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::acceptPending);
}

HttpServer::~HttpServer() = default;

bool HttpServer::listen(quint16 port, QString* error) {
    if (server_->listen(QHostAddress::LocalHost, port))
        return true;
    if (error)
        *error = QStringLiteral("%1 host cannot listen on 127.0.0.1:%2: %3")
                     .arg(name_)
                     .arg(port)
                     .arg(server_->errorString());
    return false;
}

quint16 HttpServer::port() const {
    return server_->serverPort();
}

void HttpServer::acceptPending() {
    while (server_->hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server_->nextPendingConnection());
        if (socket)
            new HttpConnection(socket, service_);
    }
}

} // namespace vesk::devserver
