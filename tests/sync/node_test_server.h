// A small stand-in for the API host where a test must steer the server's side: it answers
// LastPageMessages with a set reply and takes node socket upgrades on the same TLS port, keeping
// what the client sent. Its self-signed certificate for 127.0.0.1 is made with the openssl tool.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vesk::test {

// Answers plain HTTP requests and WebSocket upgrades on one TLS port, with replies the test
// chooses. start makes the certificate and listens; each connection then passes through accept to
// readRequest, which either replies with pageStatus and pageReply or hands the socket to the inner
// WebSocket server. A test sets the public reply fields before the client connects and reads the
// recorded lists afterwards. Everything runs on signals in the owner's thread, so the event loop
// must turn in between. host is useful only after start has succeeded, since the port is chosen
// there.
class NodeTestServer : public QObject {
public:
    struct PageRequest {
        QByteArray head; // request line and headers
        QByteArray body;
    };

    int pageStatus = 200;
    int upgradeStatus = 0;     // when set, upgrades are answered with this status instead
    QStringList sendOnConnect; // text frames written to each node socket once it is open
    QByteArray pageReply = "[]";
    QList<PageRequest> pageRequests;
    QList<QByteArray> upgrades; // request line and headers of each upgrade
    // The pointers turn null when a socket is deleted, so entries must be checked before use.
    QList<QPointer<QWebSocket>> sockets;
    QStringList received; // text frames from every socket, in order

    // On failure returns false with the cause in error, which must not be null.
    bool start(QString* error) {
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"),
                       dir_.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), caPath()});
        // Also true at once when the openssl tool cannot be started; the message then has no
        // output after its prefix.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
            *error = QStringLiteral("openssl: ") + QString::fromUtf8(openssl.readAll());
            return false;
        }
        QFile keyFile(dir_.filePath(QStringLiteral("key.pem")));
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caPath());
        if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("no certificate or key");
            return false;
        }
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificates.first());
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
        // Clients are not asked for a certificate. Their own check of this server is not affected.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        tls_.setSslConfiguration(tls);
        connect(&tls_, &QSslServer::pendingConnectionAvailable, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied each
            // time.
            while (tls_.hasPendingConnections())
                accept(static_cast<QSslSocket*>(tls_.nextPendingConnection()));
        });
        connect(&sockets_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket* socket = sockets_.nextPendingConnection()) {
                socket->setParent(this);
                sockets.append(socket);
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this](const QString& text) { received.append(text); });
                for (const QString& frame : sendOnConnect)
                    socket->sendTextMessage(frame);
            }
        });
        // Port 0 lets the system pick a free one, so test runs side by side do not collide.
        if (!tls_.listen(QHostAddress::LocalHost, 0)) {
            *error = tls_.errorString();
            return false;
        }
        return true;
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(tls_.serverPort()); }
    QString caPath() const { return dir_.filePath(QStringLiteral("cert.pem")); }

    // Closes every open node socket with a close frame.
    void closeSockets(const QString& reason) {
        for (const QPointer<QWebSocket>& socket : sockets)
            if (socket && socket->state() == QAbstractSocket::ConnectedState)
                socket->close(QWebSocketProtocol::CloseCodeNormal, reason);
    }

private:
    void accept(QSslSocket* socket) {
        if (!socket)
            return;
        socket->setParent(this);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // Bytes that arrived before the connect above may cause no further signal, so they are
        // handled right away.
        if (socket->bytesAvailable())
            readRequest(socket);
    }

    void readRequest(QSslSocket* socket) {
        // Peeking leaves the bytes in place: an incomplete request is looked at again when more
        // arrives, and an upgrade must still be unread when the WebSocket server takes the socket.
        const QByteArray data = socket->peek(socket->bytesAvailable());
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QByteArray head = data.left(end);
        if (head.toLower().contains("upgrade: websocket")) {
            // From here the socket carries WebSocket frames, which must not be parsed as requests.
            disconnect(socket, &QSslSocket::readyRead, this, nullptr);
            upgrades.append(head);
            if (upgradeStatus != 0) {
                socket->read(end + 4);
                const QByteArray body = "Unknown or missing token";
                socket->write(
                    "HTTP/1.1 " + QByteArray::number(upgradeStatus) +
                    " Refused\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
                socket->disconnectFromHost();
                return;
            }
            sockets_.handleConnection(socket);
            return;
        }
        const qsizetype lengthAt = head.toLower().indexOf("content-length:");
        // For "Content-Length: 12" the 15 skips the name and its colon, the split cuts at the line
        // end and trimming leaves 12. Without the header the body counts as empty.
        const qsizetype length =
            lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').first().trimmed().toLongLong();
        // The body is not complete yet; nothing has been consumed, so the next signal starts over
        // with more data.
        if (data.size() < end + 4 + length)
            return;
        socket->read(end + 4 + length);
        pageRequests.append(PageRequest{head, data.mid(end + 4, length)});
        socket->write("HTTP/1.1 " + QByteArray::number(pageStatus) +
                      " Reply\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(pageReply.size()) + "\r\n\r\n" + pageReply);
        // Closes after the reply has been written out, so each connection serves one request.
        socket->disconnectFromHost();
    }

    // Holds the key and certificate and deletes them with the server, so caPath is valid only
    // while this object lives.
    QTemporaryDir dir_;
    QSslServer tls_;
    // Non-secure because tls_ has already done the TLS part before a socket gets here.
    QWebSocketServer sockets_{QStringLiteral("node"), QWebSocketServer::NonSecureMode};
};

} // namespace vesk::test
