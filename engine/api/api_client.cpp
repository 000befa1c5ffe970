/*
 * Sends requests to the server and hands back the reply body as text. apiGet, apiPostJson and
 * sendReport build a request with apiUrl and formEncode, then await send, which picks the HTTP
 * client and time limit, waits, sorts failures into kinds and passes the body to decodeReplyBody.
 * parseContentType and charsetByName settle which character set the decoder uses. The shared state
 * is the client from apiHttpClient, which lives for the whole run; a single-use client lives
 * inside its send call.
 */
#include "api_client.h"

#include "net/network_failure.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "net/tls.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <qcoronetworkreply.h>
#include <qcorosignal.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

namespace vesk {

namespace {

// Covers the whole wait for a reply. The timeout message in send spells out 10 seconds, so the two
// must change together.
constexpr std::chrono::milliseconds kDeadline{10000};
constexpr std::chrono::milliseconds kConnectLimit{10000};

enum class Charset { Utf8, Latin1, Ascii };

// The character sets a reply may name, by their registered names and aliases (lower case).
std::optional<Charset> charsetByName(const QByteArray& name) {
    static const std::pair<const char*, Charset> kNames[] = {
        {"utf-8", Charset::Utf8},
        {"csutf8", Charset::Utf8},
        {"iso_8859-1:1987", Charset::Latin1},
        {"iso-ir-100", Charset::Latin1},
        {"iso_8859-1", Charset::Latin1},
        {"iso-8859-1", Charset::Latin1},
        {"latin1", Charset::Latin1},
        {"l1", Charset::Latin1},
        {"ibm819", Charset::Latin1},
        {"cp819", Charset::Latin1},
        {"csisolatin1", Charset::Latin1},
        {"us-ascii", Charset::Ascii},
        {"ansi_x3.4-1968", Charset::Ascii},
        {"iso-ir-6", Charset::Ascii},
        {"ansi_x3.4-1986", Charset::Ascii},
        {"iso_646.irv:1991", Charset::Ascii},
        {"iso646-us", Charset::Ascii},
        {"us", Charset::Ascii},
        {"ibm367", Charset::Ascii},
        {"cp367", Charset::Ascii},
        {"csascii", Charset::Ascii},
    };
    // The table is all lower case, so "UTF-8" and "utf-8" both match. An unlisted name gives
    // nullopt and leaves the choice to decodeReplyBody.
    const QByteArray lower = name.toLower();
    for (const auto& [known, charset] : kNames)
        if (lower == known)
            return charset;
    return std::nullopt;
}

struct ContentType {
    QByteArray mediaType; // lower case
    std::optional<QByteArray> charset;
};

// "type/subtype; name=value; name="quoted value"".
ContentType parseContentType(const QByteArray& header) {
    ContentType result;
    qsizetype pos = header.indexOf(';');
    result.mediaType = header.left(pos < 0 ? header.size() : pos).trimmed().toLower();
    while (pos >= 0 && pos < header.size()) {
        ++pos; // past ';'
        const qsizetype equals = header.indexOf('=', pos);
        const qsizetype nextSemicolon = header.indexOf(';', pos);
        // A parameter without an equals sign of its own is skipped. In "text/plain; flowed;
        // charset=utf-8" the semicolon after flowed comes before the first equals sign, so pos
        // moves there and charset is read in the next round.
        if (equals < 0 || (nextSemicolon >= 0 && nextSemicolon < equals)) {
            pos = nextSemicolon;
            continue;
        }
        const QByteArray name = header.mid(pos, equals - pos).trimmed().toLower();
        qsizetype at = equals + 1;
        while (at < header.size() && (header[at] == ' ' || header[at] == '\t'))
            ++at;
        QByteArray value;
        if (at < header.size() && header[at] == '"') {
            ++at;
            // A quoted value may hold semicolons, and a backslash takes the next character
            // literally. The search for the next parameter therefore starts at the closing quote.
            while (at < header.size() && header[at] != '"') {
                if (header[at] == '\\' && at + 1 < header.size())
                    ++at;
                value += header[at++];
            }
            pos = header.indexOf(';', at);
        } else {
            pos = header.indexOf(';', at);
            value = header.mid(at, pos < 0 ? -1 : pos - at).trimmed();
        }
        // The first charset wins; later ones are ignored.
        if (name == "charset" && !result.charset)
            result.charset = value;
    }
    return result;
}

QByteArray formEncode(const QString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    // Works on UTF-8 bytes, so one character can give several escapes: é is C3 A9 and becomes
    // %C3%A9. The unsigned cast keeps byte >> 4 within 0 to 15 where char is signed.
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

// Sends the request and returns the body text of a status 200 reply.
QCoro::Task<QString> send(QNetworkRequest request, QByteArray method, QByteArray body, bool deadline,
                          bool ownClient) {
    // Declared before the reply's owner further down, so on leaving, the reply is released while
    // its client still exists.
    std::unique_ptr<QNetworkAccessManager> own;
    QNetworkAccessManager* client = &apiHttpClient();
    if (ownClient) {
        own = std::make_unique<QNetworkAccessManager>();
        client = own.get();
    }
    QNetworkReply* reply = method == "POST" ? client->post(request, body) : client->get(request);
    // The reply can be deleted during the wait; the guard is then null and send throws before
    // reading from it.
    QPointer<QNetworkReply> guard(reply);

    // Without the whole-reply deadline, only the connection attempt is limited: until the request
    // has gone out. The own client of a single request has no limit at all.
    bool connectTimedOut = false;
    std::unique_ptr<QTimer> connectTimer;
    if (!deadline && !ownClient) {
        connectTimer = std::make_unique<QTimer>();
        connectTimer->setSingleShot(true);
        QTimer* timer = connectTimer.get();
        QObject::connect(reply, &QNetworkReply::requestSent, timer, &QTimer::stop);
        QObject::connect(timer, &QTimer::timeout, reply, [reply, &connectTimedOut] {
            connectTimedOut = true;
            reply->abort();
        });
        timer->start(kConnectLimit);
    }

    // A reply that has already finished does not emit finished again, so waiting for the signal
    // would miss it.
    if (!reply->isFinished()) {
        if (deadline) {
            const auto arrived = co_await qCoro(reply, &QNetworkReply::finished, kDeadline);
            if (!arrived) {
                // The request stands; whatever arrives later is dropped unread.
                QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
                throw Failure(
                    QStringLiteral("The request timed out after 10 seconds: %1").arg(request.url().path()),
                    FailureKind::Timeout);
            }
        } else {
            co_await qCoro(reply, &QNetworkReply::finished);
        }
    }
    connectTimer.reset();
    if (!guard)
        throw Failure(QStringLiteral("The request was cancelled"), FailureKind::HttpSocket);
    // deleteLater rather than delete, because the coroutine may be resumed from inside the reply's
    // own finished signal.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply, [](QNetworkReply* r) { r->deleteLater(); });

    // Qt also reports statuses such as 404 as a reply error, so the error code alone does not
    // decide; what is not a connection error goes on to the status check.
    if (isConnectionError(reply->error()))
        throw networkFailure(*reply, connectTimedOut);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw Failure(QStringLiteral("No HTTP reply: %1").arg(reply->errorString()), FailureKind::HttpSocket);
    // Decoded before the status check, because the body of an error status becomes the failure's
    // message. Bytes that are invalid in the charset therefore give Decoding even for a 500 reply.
    const QString text = decodeReplyBody(reply->readAll(), reply->rawHeader("Content-Type"));
    if (status.toInt() != 200)
        throw Failure(text, FailureKind::HttpStatus);
    co_return text;
}

QNetworkRequest verbRequest(const QString& verb, const QueryItems& query) {
    return serviceRequest(apiUrl(appConfig().apiHost, QStringLiteral("/qo/http/") + verb, query));
}

} // namespace

QNetworkAccessManager& apiHttpClient() {
    // Never destroyed: tearing its connections down after the application object has gone
    // would reach the TLS backend after its own teardown.
    static QNetworkAccessManager* const client = [] {
        auto* made = new QNetworkAccessManager();
        made->setAutoDeleteReplies(false);
        return made;
    }();
    return *client;
}

QUrl apiUrl(const QString& host, const QString& path, const QueryItems& query) {
    QByteArray encoded;
    // The items a = "x y" and b = "1&2" give a=x+y&b=1%262, in list order and with duplicates
    // kept.
    for (const auto& [name, value] : query) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += formEncode(name) + '=' + formEncode(value);
    }
    QUrl url = serviceUrl(host, path);
    if (!query.isEmpty())
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    return url;
}

// Compares whole names, case included. LeaveOtherChats still gets the connection limit in send;
// UpdatePushToken sent through apiGet gets none, as it also uses its own client.
bool verbHasDeadline(const QString& verb) {
    return verb != u"LeaveOtherChats" && verb != u"UpdatePushToken";
}

QCoro::Task<QString> apiGet(QString verb, QueryItems query) {
    // The push token goes out on a client of its own that is closed with its reply.
    const bool ownClient = verb == u"UpdatePushToken";
    co_return co_await send(verbRequest(verb, query), QByteArrayLiteral("GET"), QByteArray(),
                            verbHasDeadline(verb), ownClient);
}

QCoro::Task<QString> apiPostJson(QString verb, QueryItems query, nlohmann::ordered_json body) {
    QNetworkRequest request = verbRequest(verb, query);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json; charset=utf-8"));
    // dump without arguments gives compact text in insertion order. It throws if a string is not
    // valid UTF-8, before anything is sent.
    const std::string text = body.dump();
    co_return co_await send(request, QByteArrayLiteral("POST"), QByteArray::fromStdString(text),
                            verbHasDeadline(verb), false);
}

QCoro::Task<void> sendReport(QString message, QString kind) {
    QueryItems query;
    query.append({QStringLiteral("message"), message});
    query.append({QStringLiteral("kind"), kind});
    const QNetworkRequest request =
        serviceRequest(apiUrl(appConfig().reportHost, QStringLiteral("/qo/report"), query));
    // The reply text is dropped, but a failed request still throws to whoever awaits the report.
    co_await send(request, QByteArrayLiteral("GET"), QByteArray(), true, false);
}

QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType) {
    const ContentType type = parseContentType(contentType);
    // Latin-1 is the fallback for an unknown charset name and for a body without charset that is
    // not JSON. So application/json gives UTF-8 and text/plain Latin-1, while application/json
    // with charset=gbk also gives Latin-1, since a named charset overrides the JSON rule.
    Charset charset = Charset::Latin1;
    if (!type.charset) {
        if (type.mediaType == "application/json")
            charset = Charset::Utf8;
    } else if (const auto named = charsetByName(*type.charset)) {
        charset = *named;
    }
    switch (charset) {
    case Charset::Utf8: {
        // Stateless makes a sequence cut off at the end count as an error instead of waiting for
        // more input. ConvertInitialBom keeps a leading byte order mark as U+FEFF.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        QString text = decoder(body);
        if (decoder.hasError())
            throw Failure(QStringLiteral("The server's reply is not valid UTF-8 text"),
                          FailureKind::Decoding);
        return text;
    }
    case Charset::Ascii:
        for (const char c : body)
            if (static_cast<unsigned char>(c) > 0x7F)
                throw Failure(QStringLiteral("The server's reply is not valid US-ASCII text"),
                              FailureKind::Decoding);
        return QString::fromLatin1(body);
    case Charset::Latin1:
        break;
    }
    // Each byte maps to the code point of the same value, so this path cannot fail.
    return QString::fromLatin1(body);
}

} // namespace vesk
