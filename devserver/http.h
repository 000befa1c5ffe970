// A small HTTP/1.1 server over TLS, enough for the service's four hosts: a listener that keeps
// within connection limits, persistent connections, one request at a time, bodies by Content-Length only
// (read whole up to a limit, or streamed to a sink), file replies streamed with back-pressure, and handing a
// socket over for a websocket upgrade with its request still unread.
#pragma once

#include "http_request.h"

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
class QSocketNotifier;
class QSslSocket;

namespace vesk::devserver {

class HttpConnection;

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
    HttpConnection(QSslSocket* socket, HttpService& service, int headTimeoutMs);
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
    void onHeadTimeout();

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
    // Runs from the first byte of a request head until the head is complete.
    QTimer headDeadline_;
};

// Limits on the connections of all hosts together, so that no peer can take every descriptor or
// hold the hosts up with handshakes it never finishes.
struct ConnectionLimits {
    // Open connections at most; 0 takes a share of the descriptor limit.
    int maxTotal = 0;
    int maxPerAddress = 256;
    // Time for the TLS handshake and for a request head to arrive whole.
    int handshakeTimeoutMs = 5000;
    int headTimeoutMs = 20000;
};

// Counts the open connections of every host by peer address.
class ConnectionGate : public QObject {
    Q_OBJECT
public:
    explicit ConnectionGate(ConnectionLimits limits, QObject* parent = nullptr);
    const ConnectionLimits& limits() const { return limits_; }
    int maxTotal() const { return maxTotal_; }
    int openConnections() const { return total_; }
    bool isFull() const { return total_ >= maxTotal_; }
    // Counts a connection from `peer`; false, counting nothing, when that address has its share.
    bool admit(const QHostAddress& peer);
    void release(const QHostAddress& peer);

signals:
    // A connection ended while every place was taken.
    void placeFreed();

private:
    ConnectionLimits limits_;
    int maxTotal_ = 0;
    int total_ = 0;
    QHash<QHostAddress, int> byAddress_;
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    HttpServer(QString name, HttpService& service, const QSslConfiguration& tls, ConnectionGate& gate,
               QObject* parent = nullptr);
    ~HttpServer() override;
    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port, QString* error);
    quint16 port() const { return port_; }
    const QString& name() const { return name_; }

private:
    void acceptReady();
    void resumeAccepting();
    void startHandshake(int descriptor, const QHostAddress& peer);

    QString name_;
    HttpService& service_;
    QSslConfiguration tls_;
    ConnectionGate& gate_;
    int listener_ = -1;
    quint16 port_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    // Accepting waits a moment after the system ran out of descriptors or memory.
    QTimer retry_;
};

} // namespace vesk::devserver
