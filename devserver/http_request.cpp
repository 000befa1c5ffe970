/*
 * Turns the bytes of a request head into an HttpRequest. requestHeadLength finds where the head
 * ends in what has been received, and parseRequestHead then fills the request in order: request
 * line, headers, persistence, path, query. The first fault returns an error text and leaves the
 * request partly filled. Path and query are split before they are percent-decoded, so an encoded
 * separator stays inside its segment or value.
 */
#include "http_request.h"

#include <algorithm>
#include <QStringDecoder>

namespace vesk::devserver {

namespace {

// Stateless makes a sequence cut off at the end an error instead of being held back for a next
// call.
std::optional<QString> decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The call yields a lazy result and the assignment to QString does the decoding, so hasError
    // means something only after this line.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// The token characters of HTTP. Bytes above 0x7f match none of the ranges, whether char is signed
// or not.
bool isTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

} // namespace

// Compares whole list items: "keep-alive, Upgrade" holds "upgrade", while "upgrade-x" does not.
bool headerHasToken(const QByteArray& value, QByteArrayView token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Built from the decoded segments, so it can differ from the target: "/a%2Fb" comes back as
// "/a/b", just like two segments.
QString HttpRequest::path() const {
    QString path;
    for (const QString& segment : segments)
        path += u'/' + segment;
    return path.isEmpty() ? QStringLiteral("/") : path;
}

// A parameter without a value gives an empty text, an absent one nullopt. Names are compared with
// letter case.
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

// One pair that is not UTF-8 refuses the whole query. Empty parts are skipped, so "a=1&&d" gives
// ("a", "1") and ("d", "").
std::optional<QList<QPair<QString, QString>>> parseQuery(QByteArrayView query) {
    QList<QPair<QString, QString>> pairs;
    if (query.isEmpty())
        return pairs;
    for (QByteArray part : query.toByteArray().split('&')) {
        if (part.isEmpty())
            continue;
        // Plus signs must go before percent-decoding, or a literal plus sent as "%2B" would turn
        // into a space too.
        part.replace('+', ' ');
        // Only the first equals sign divides: "a=b=c" has the value "b=c".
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

// Expects a fresh request: segments are appended, headers joined and Content-Length compared with
// what is already there.
std::optional<QString> parseRequestHead(const QByteArray& head, HttpRequest& request) {
    const QList<QByteArray> lines = head.split('\n');
    // Trimming drops the carriage return. Each single space splits, so a doubled space makes a
    // fourth part and the line is refused.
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
    // Only targets that start with a slash are served; "*" and absolute URLs end here.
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
        // The name is not trimmed, so "Content-Length : 5" fails here on its space.
        if (!std::all_of(name.begin(), name.end(), isTokenChar))
            return QStringLiteral("Malformed header name");
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 length = value.toLongLong(&ok);
            // toLongLong reports overflow through ok but accepts a sign, so the digit check is
            // what refuses "+5".
            if (!ok || length < 0 || value.isEmpty() ||
                !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return QStringLiteral("Malformed Content-Length");
            // Repeats that agree pass: two headers of 5 leave contentLength at 5 and the stored
            // text "5, 5".
            if (request.contentLength && *request.contentLength != length)
                return QStringLiteral("Conflicting Content-Length headers");
            request.contentLength = length;
        }
        if (name == "transfer-encoding")
            request.hasTransferEncoding = true;
        // Repeated headers become one comma-separated list in order of arrival, the form
        // headerHasToken splits.
        QByteArray& stored = request.headers[name];
        stored = stored.isEmpty() ? value : stored + ", " + value;
    }

    const QByteArray connection = request.header("connection");
    // HTTP/1.1 connections persist unless told to close; HTTP/1.0 ones close unless told to
    // persist.
    request.keepAlive = version == "HTTP/1.1" ? !headerHasToken(connection, "close")
                                              : headerHasToken(connection, "keep-alive");

    const qsizetype mark = request.target.indexOf('?');
    const QByteArray path = mark < 0 ? request.target : request.target.left(mark);
    if (path != "/") {
        // Empty segments are kept: "/a/" gives "a" and an empty text, so it differs from "/a".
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

// The blank line must end within the first kMaxHeadBytes. "GET / HTTP/1.1" is 14 bytes, so with
// its blank line the result is 18.
qsizetype requestHeadLength(QByteArrayView received) {
    const QByteArrayView window = received.first(std::min<qsizetype>(received.size(), kMaxHeadBytes));
    const qsizetype end = window.indexOf("\r\n\r\n");
    if (end >= 0)
        return end + 4;
    return window.size() >= kMaxHeadBytes ? -1 : 0;
}

} // namespace vesk::devserver
