// A small HTTP/1.1 server over TLS, enough for the service's four hosts: persistent connections,
// one request at a time, bodies by Content-Length only (read whole up to a limit, or streamed to
// a sink), file replies streamed with back-pressure, and handing a socket over for a websocket
// upgrade with its request still unread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>

class QIODevice;
class QSslServer;
class QSslSocket;

namespace vesk::devserver {

class HttpConnection;

struct HttpRequest {
    QByteArray method;
    QByteArray target;
    // Decoded path segments: "/" gives none, "/a/b" gives "a" and "b".
    QList<QString> segments;
    QList<QPair<QString, QString>> query;
    // Header names in lower case.
    QHash<QByteArray, QByteArray> headers;
    std::optional<qint64> contentLength;
    bool hasTransferEncoding = false;
    bool keepAlive = true;
    QHostAddress peer;

    QString path() const;
    // The first value of a query parameter, decoded as an HTML form encodes it.
    std::optional<QString> queryValue(QStringView name) const;
    QByteArray header(const QByteArray& lowerCaseName) const { return headers.value(lowerCaseName); }
    bool isWebSocketUpgrade() const;
};

// Parses a request head (request line and headers, without the blank line). Returns an error
// text when the head is malformed.
std::optional<QString> parseRequestHead(const QByteArray& head, HttpRequest& request);
// Splits a query ("a=1&b=x+y") into decoded name and value pairs; nullopt when it holds a
// sequence that does not decode to UTF-8.
std::optional<QList<QPair<QString, QString>>> parseQuery(QByteArrayView query);

// Receives a streamed request body.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Takes the next piece of the body; a returned text stops the transfer with status 500.
    virtual std::optional<QString> write(const char* data, qint64 size) = 0;
    // The whole body has arrived; the sink answers on the connection.
    virtual void finish(HttpConnection& connection) = 0;
    // The body will never be complete: the peer went away, stalled, or a write failed.
    virtual void abort() = 0;
};

class HttpService {
public:
    virtual ~HttpService() = default;
    // Called when a request's head has been read. The service answers through the connection,
    // at once or later, or asks for the body first.
    virtual void handle(HttpConnection& connection) = 0;
};

class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QSslSocket* socket, HttpService& service);
    ~HttpConnection() override;

    const HttpRequest& request() const { return request_; }

    void respond(int status, const QByteArray& body, const QByteArray& contentType);
    void respondText(int status, const QString& text);
    void respondJson(const std::string& json);
    // Streams `size` bytes of `source` as the reply body.
    void respondStream(std::unique_ptr<QIODevice> source, qint64 size, const QByteArray& contentType);

    // Reads the body whole and then calls `onBody`; a body over `limit` is answered with 413.
    void readBody(qint64 limit, std::function<void(const QByteArray&)> onBody);
    // Streams the body into `sink`, which answers when it is complete.
    void streamBody(std::unique_ptr<BodySink> sink);

    // Hands the socket over with the request unread (for the websocket server). This connection
    // lets go of it and deletes itself.
    QSslSocket* takeSocket();

    static QByteArray reasonPhrase(int status);

private:
    enum class State { Head, Handling, ReadingBody, Streaming, Responding, Draining, Closing };

    void onReadyRead();
    void readHead();
    void readBodyBytes();
    void streamBodyBytes();
    void drainBodyBytes();
    void pumpResponse();
    void consumeHead();
    void writeHead(int status, qint64 length, const QByteArray& contentType);
    void endResponse();
    void sendContinueIfAsked();
    void closeAfterWrite();
    void onDisconnected();
    void onIdle();

    QSslSocket* socket_;
    HttpService& service_;
    State state_ = State::Head;
    HttpRequest request_;
    qint64 headLength_ = 0;
    bool headConsumed_ = true;
    qint64 bodyRemaining_ = 0;
    bool responseWillClose_ = false;
    QByteArray body_;
    std::function<void(const QByteArray&)> onBody_;
    std::unique_ptr<BodySink> sink_;
    std::unique_ptr<QIODevice> source_;
    qint64 sourceRemaining_ = 0;
    QTimer idle_;
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    HttpServer(QString name, HttpService& service, const QSslConfiguration& tls, QObject* parent = nullptr);
    ~HttpServer() override;
    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port, QString* error);
    quint16 port() const;
    const QString& name() const { return name_; }

private:
    void acceptPending();

    QString name_;
    HttpService& service_;
    QSslServer* server_;
};

} // namespace vesk::devserver
