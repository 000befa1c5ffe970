// A small HTTPS server for client tests: one self-signed certificate for 127.0.0.1 made with the
// openssl tool at start, HTTP/1.1 with one request per connection, and replies from a handler that
// may hold them back for a while.
#pragma once

#include <functional>
#include <optional>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace vesk::test {

// Filled by parse() and kept in TestHttpsServer::requests, so a test can inspect what the client
// sent after the call has ended.
struct HttpRequest {
    QByteArray method;
    QByteArray target;                    // path and query exactly as sent
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    QByteArray path() const { return target.left(target.indexOf('?')); }
    // The name is lowered because parse() stores lower-case keys. A missing header and an empty
    // one both give an empty array.
    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    // A query value, decoded as an HTML form value.
    QString queryValue(const QString& name) const {
        const qsizetype mark = target.indexOf('?');
        QByteArray query = mark < 0 ? QByteArray() : target.mid(mark + 1);
        // QUrlQuery leaves '+' alone, so form spaces are rewritten before decoding: "a+b%26c"
        // becomes "a%20b%26c", then "a b&c". A real plus arrives as %2B and is not touched.
        query.replace('+', "%20");
        return QUrlQuery(QString::fromLatin1(query)).queryItemValue(name, QUrl::FullyDecoded);
    }
};

// Tests fill this by position, as in {200, body, type, 11000}, so the order of the fields is part
// of its use.
struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "text/plain; charset=utf-8"; // empty: no Content-Type header
    // Holds back the whole reply, headers included; the handler has already run by then.
    int delayMs = 0;
    // The Content-Length sent in place of the body's; a negative one sends none.
    std::optional<qint64> announcedLength = std::nullopt;
    bool keepOpen = false; // the connection stays open after the body
};

// Each connection goes through accept(), parse() and respond() on the event loop of the thread
// that owns the server, so nothing is answered unless the test keeps that loop running.
class TestHttpsServer : public QObject {
public:
    // Called once for each complete request, before the delay. Whatever a replacement captures by
    // reference must live until the handler is replaced or the last request is in.
    std::function<HttpResponse(const HttpRequest&)> handler = [](const HttpRequest&) {
        return HttpResponse{};
    };
    QList<HttpRequest> requests; // in the order they were complete

    // Makes the certificate and listens on a free port of 127.0.0.1.
    bool start(QString* error) {
        if (!dir_.isValid())
            return fail(error, QStringLiteral("no temporary folder"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        // -nodes leaves the key unencrypted, so it loads without a passphrase. The IP entry in
        // subjectAltName lets a client that connects by address match the certificate to the host.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"), QStringLiteral("-keyout"),
                       dir_.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"), caPath()});
        // A tool that could not be started ends here too, since waitForFinished() then returns
        // false.
        if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
            return fail(error, QStringLiteral("openssl: ") + QString::fromUtf8(openssl.readAll()));
        QFile keyFile(dir_.filePath(QStringLiteral("key.pem")));
        if (!keyFile.open(QIODevice::ReadOnly))
            return fail(error, QStringLiteral("no key file"));
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(caPath());
        // The algorithm must agree with the "ec" given to -newkey, or the key comes out null.
        const QSslKey key(keyFile.readAll(), QSsl::Ec);
        if (certificates.isEmpty() || key.isNull())
            return fail(error, QStringLiteral("unreadable certificate or key"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(certificates.first());
        tls.setPrivateKey(key);
        // Concerns client certificates only: none is asked for. The client's check of this server
        // is unaffected.
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        server_.setSslConfiguration(tls);
        // QSslServer makes a connection pending only after its TLS handshake, so a client that
        // rejects the certificate never reaches accept().
        connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        if (!server_.listen(QHostAddress::LocalHost, 0))
            return fail(error, server_.errorString());
        return true;
    }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }
    QString caPath() const { return dir_.filePath(QStringLiteral("cert.pem")); }

    // The complete requests whose path is `path`.
    QList<HttpRequest> requestsTo(const QByteArray& path) const {
        QList<HttpRequest> found;
        for (const HttpRequest& request : requests)
            if (request.path() == path)
                found.append(request);
        return found;
    }

private:
    static bool fail(QString* error, const QString& text) {
        if (error)
            *error = text;
        return false;
    }

    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // A request may arrive in several reads, so its bytes gather here. The buffer goes
            // with the socket, which deletes itself after disconnecting.
            auto* buffer = new QByteArray;
            connect(socket, &QObject::destroyed, [buffer] { delete buffer; });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                *buffer += socket->readAll();
                HttpRequest request;
                if (parse(*buffer, request)) {
                    // Without this, further bytes on the connection would have the same request
                    // parsed and answered again.
                    buffer->clear();
                    respond(socket, request);
                }
            });
        }
    }

    // False means "not complete yet" and the caller waits for more bytes. Each attempt starts over
    // from the first byte with a fresh request, so a partly filled one does no harm.
    static bool parse(const QByteArray& bytes, HttpRequest& request) {
        const qsizetype end = bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = bytes.left(end).split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        if (first.size() < 2)
            return false;
        request.method = first[0];
        request.target = first[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        // No Content-Length counts as 0, which completes the request at the blank line. With a
        // length of 5 and 3 body bytes so far, parsing fails until the other 2 arrive; the 4 below
        // is the blank line's own size.
        const qsizetype length = request.header("content-length").toLongLong();
        if (bytes.size() - end - 4 < length)
            return false;
        request.body = bytes.mid(end + 4, length);
        return true;
    }

    void respond(QTcpSocket* socket, const HttpRequest& request) {
        // Recorded before the handler and the delay, so a request counts even when the client
        // gives up waiting.
        requests.append(request);
        const HttpResponse response = handler(request);
        QByteArray bytes = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        if (!response.contentType.isEmpty())
            bytes += "Content-Type: " + response.contentType + "\r\n";
        // Announcing 10 for a 3-byte body yields a reply that ends too early; -1 omits the header,
        // leaving the close of the connection to mark the end.
        const qint64 length = response.announcedLength.value_or(response.body.size());
        if (length >= 0)
            bytes += "Content-Length: " + QByteArray::number(length) + "\r\n";
        bytes += "Connection: close\r\n\r\n" + response.body;
        // The client may hang up during the delay and the socket then deletes itself; the guard
        // turns null instead of dangling.
        QPointer<QTcpSocket> guard(socket);
        QTimer::singleShot(response.delayMs, this, [guard, bytes, keepOpen = response.keepOpen] {
            if (!guard)
                return;
            guard->write(bytes);
            // Bytes still waiting to be written go out before the connection closes.
            if (!keepOpen)
                guard->disconnectFromHost();
        });
    }

    // Removes its files when the server is destroyed, so caPath() names an existing file only
    // during the server's life.
    QTemporaryDir dir_;
    QSslServer server_;
};

} // namespace vesk::test
