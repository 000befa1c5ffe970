// What the service reads from a request head before anything else looks at it: the request line,
// the headers, the path segments and the form-encoded query. No sockets here, so that the parsing
// can be exercised on its own.
#pragma once

#include <optional>
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringView>

namespace vesk::devserver {

// Room for a report, whose query carries a whole message record.
inline constexpr qint64 kMaxHeadBytes = 128 * 1024;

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

// Where the head ends in bytes received so far: the head's length with its blank line, 0 while
// it may still be coming, or -1 when no head ends within kMaxHeadBytes.
qsizetype requestHeadLength(QByteArrayView received);

bool headerHasToken(const QByteArray& value, QByteArrayView token);

} // namespace vesk::devserver
