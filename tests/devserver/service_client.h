// Blocking HTTPS and websocket clients for the local chat service's own tests.
#pragma once

#include "devserver/devserver_process.h"

#include <deque>
#include <optional>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>
#include <QUuid>
#include <QWebSocket>

namespace vesk::testing {

// What the tests look at once a request is over. `status` stays 0 when no HTTP answer came, for
// instance when the TLS handshake failed, and `error` then tells why. `contentLength` is the
// header's raw text, empty when the header is absent.
struct HttpReply {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray contentLength;

    // A body that isn't JSON gives a null document, whose `object()` and `array()` are empty, so a
    // test then fails on a comparison instead of crashing.
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// Each request goes the same way: a URL built by `url()`, a request set up by `prepare()`, and
// `finish()`, which blocks until the reply is complete. Calls therefore run one after another, and
// the result is a plain value with no reply object left to manage.
class ServiceClient {
public:
    // Only a reference is kept, so the server must outlive the client.
    explicit ServiceClient(const DevServerProcess& server) : server_(server) {}

    // A verb on the API host, the query given in pairs as the client sends them.
    HttpReply verb(const QString& name, const QList<QPair<QString, QString>>& query = {}) {
        return get(apiUrl(name, query));
    }
    HttpReply postVerb(const QString& name, const QList<QPair<QString, QString>>& query,
                       const QByteArray& body) {
        QNetworkRequest request = prepare(apiUrl(name, query));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QStringLiteral("application/json; charset=utf-8"));
        return finish(network_.post(request, body));
    }
    HttpReply get(const QUrl& url) { return finish(network_.get(prepare(url))); }
    HttpReply post(const QUrl& url, const QByteArray& body,
                   const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
        QNetworkRequest request = prepare(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // These go in after the content type, so a caller's own Content-Type would replace the
        // JSON one.
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        return finish(network_.post(request, body));
    }
    HttpReply put(const QUrl& url, const QByteArray& body) {
        return finish(network_.put(prepare(url), body));
    }

    QUrl apiUrl(const QString& verb, const QList<QPair<QString, QString>>& query = {}) const {
        return url(server_.apiHost(), QStringLiteral("/qo/http/") + verb, query);
    }
    QUrl uploadUrl(const QString& chat, const QString& kind, const QString& token) const {
        return url(server_.uploadHost(), QStringLiteral("/"),
                   {{QStringLiteral("ChatUUID"), chat},
                    {QStringLiteral("Kind"), kind},
                    {QStringLiteral("Token"), token}});
    }
    QUrl fileUrl(const QString& path, const QString& token) const {
        return url(server_.fileHost(), path, {{QStringLiteral("Token"), token}});
    }

    // Names and values are percent-encoded here, so callers pass them plain: {"Email", "a+b@x"}
    // becomes `?Email=a%2Bb%40x`. The path goes in as it stands and must already be valid in a
    // URL. An empty value still sends its name, as in `Code=`.
    static QUrl url(const QString& host, const QString& path, const QList<QPair<QString, QString>>& query) {
        QByteArray text = "https://" + host.toUtf8() + path.toUtf8();
        char separator = '?';
        for (const auto& [name, value] : query) {
            text += separator + QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
            separator = '&';
        }
        // The text is already encoded, so it is parsed as such; strict mode keeps Qt from
        // repairing a malformed URL, which comes out invalid instead.
        return QUrl::fromEncoded(text, QUrl::StrictMode);
    }

    QSslConfiguration tls() const { return server_.sslConfiguration(); }

private:
    QNetworkRequest prepare(const QUrl& url) const {
        QNetworkRequest request(url);
        request.setSslConfiguration(server_.sslConfiguration());
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("vesk"));
        // In milliseconds. A stalled transfer is aborted, which also finishes the reply and so
        // ends the loop in `finish()`.
        request.setTransferTimeout(30000);
        return request;
    }

    // Takes ownership of the reply and deletes it on return, after everything needed has been
    // copied out.
    static HttpReply finish(QNetworkReply* raw) {
        std::unique_ptr<QNetworkReply> reply(raw);
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // A reply that has already finished won't emit `finished` again, so entering the loop then
        // would hang.
        if (!reply->isFinished())
            loop.exec();
        return HttpReply{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
                         reply->error(), reply->rawHeader("Content-Length")};
    }

    const DevServerProcess& server_;
    QNetworkAccessManager network_;
};

// Sends one raw request over TLS and returns the status line's code and the body, for requests
// that a well-behaved HTTP client cannot make (no Content-Length, ".." in a path). `from` picks
// the loopback address it comes from.
inline std::pair<int, QByteArray> rawRequest(const DevServerProcess& server, quint16 port,
                                             const QByteArray& request, const QHostAddress& from = {}) {
    QSslSocket socket;
    // Binding has to come before connecting, as it sets the source address. A null `from` leaves
    // the choice to the system.
    if (!from.isNull() && !socket.bind(from))
        return {0, socket.errorString().toUtf8()};
    socket.setSslConfiguration(server.sslConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    // Failures before the request is sent are reported as status 0 with the error text in place of
    // the body.
    if (!socket.waitForEncrypted(10000))
        return {0, socket.errorString().toUtf8()};
    socket.write(request);
    QByteArray answer;
    // The 10 seconds apply to each wait, not to the whole answer. The loop also ends when the peer
    // closes the connection.
    while (socket.waitForReadyRead(10000)) {
        answer += socket.readAll();
        const qsizetype end = answer.indexOf("\r\n\r\n");
        if (end < 0)
            continue;
        // Header names are case-insensitive, hence the lower-case copy; its offsets still fit
        // `answer`. The 16 is the length of "content-length: ". Without that header the length
        // counts as 0, and reading stops once the headers are in.
        const qsizetype lengthAt = answer.toLower().indexOf("content-length: ");
        const qsizetype length =
            lengthAt < 0 ? 0 : answer.mid(lengthAt + 16, 20).split('\r').first().toLongLong();
        if (answer.size() >= end + 4 + length)
            break;
    }
    const qsizetype end = answer.indexOf("\r\n\r\n");
    // "HTTP/1.1 " is 9 characters long, so the three after it are the status code. An empty answer
    // gives 0.
    return {answer.mid(9, 3).toInt(), end < 0 ? QByteArray() : answer.mid(end + 4)};
}

// A websocket that keeps what it receives for the test to take in order.
class SocketClient {
public:
    SocketClient() {
        // The lambda holds `this`, so the object must stay where it is; the QWebSocket member
        // already rules out copying.
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& text) { received_.push_back(text); });
    }

    bool open(const QUrl& url, const QSslConfiguration& tls) {
        // The websocket takes its TLS settings from the socket, not from the request.
        socket_.setSslConfiguration(tls);
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("vesk"));
        // Both spies must exist before `open()` so that neither signal is missed. A refused or
        // failed connection ends the wait early through `disconnected`.
        QSignalSpy connected(&socket_, &QWebSocket::connected);
        QSignalSpy closed(&socket_, &QWebSocket::disconnected);
        socket_.open(request);
        QElapsedTimer clock;
        clock.start();
        while (connected.isEmpty() && closed.isEmpty() && clock.elapsed() < 10000)
            QTest::qWait(5);
        // A connection that was made and then closed at once still counts as true here; `isOpen()`
        // gives the present state.
        return !connected.isEmpty();
    }

    void send(const QString& text) { socket_.sendTextMessage(text); }
    void send(const QJsonObject& object) {
        send(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // The next text frame, waiting up to `timeoutMs` for it.
    std::optional<QString> next(int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        // `qWait` runs the event loop, which is what delivers frames to the queue. With a timeout
        // of 0, only a frame already queued is returned.
        while (received_.empty() && clock.elapsed() < timeoutMs)
            QTest::qWait(5);
        if (received_.empty())
            return std::nullopt;
        QString text = received_.front();
        received_.pop_front();
        return text;
    }
    // A frame that isn't a JSON object is taken from the queue as well and comes back as an empty
    // object, not as `nullopt`.
    std::optional<QJsonObject> nextObject(int timeoutMs = 5000) {
        const auto text = next(timeoutMs);
        if (!text)
            return std::nullopt;
        return QJsonDocument::fromJson(text->toUtf8()).object();
    }
    // True when nothing arrives within `ms`.
    bool quietFor(int ms) {
        QTest::qWait(ms);
        return received_.empty();
    }
    bool isOpen() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    QWebSocket& socket() { return socket_; }

private:
    QWebSocket socket_;
    std::deque<QString> received_;
};

// Helpers over the verbs that most tests need.
struct Account {
    QString email;
    QString token;
};

// The payload is stored as a string, so JSON passed here travels as escaped text and not as a
// nested object.
inline QJsonObject frameObject(const QString& messageUuid, const QString& chat, const QString& user,
                               const QString& payload) {
    return QJsonObject{{QStringLiteral("MessageUUID"), messageUuid},
                       {QStringLiteral("ChatUUID"), chat},
                       {QStringLiteral("UserUUID"), user},
                       {QStringLiteral("Payload"), payload}};
}

// A version 7 UUID whose time part is `n`, so that frames made in a row sort in that order.
inline QString orderedUuid(quint64 n) {
    // Twelve zero-padded hex digits, so text order equals number order: 1 gives
    // `00000000-0001-7000-8000-` and a random tail. `n` must stay below 2^48, or the extra digits
    // push the low ones out. Equal values of `n` differ only in the tail and have no set order.
    const QString hex = QStringLiteral("%1").arg(n, 12, 16, QLatin1Char('0'));
    return hex.left(8) + u'-' + hex.mid(8, 4) + QStringLiteral("-7000-8000-") +
           QUuid::createUuid().toString(QUuid::Id128).right(12);
}

} // namespace vesk::testing
