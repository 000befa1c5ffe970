// The server API: HTTPS verbs on the API host, and the report request on the report host.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <QByteArray>
#include <qcorotask.h>
#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

class QNetworkAccessManager;

namespace vesk {

// Query parameters in the order they are sent.
using QueryItems = QList<std::pair<QString, QString>>;

// The one HTTP client of the API verbs, made at first use and kept for the run.
QNetworkAccessManager& apiHttpClient();

// "https://" + host + path, with the query encoded as an HTML form (UTF-8, space as "+").
QUrl apiUrl(const QString& host, const QString& path, const QueryItems& query);

// Verbs that wait for their reply however long it takes; every other verb fails when its complete
// reply has not arrived 10 s after it was sent.
bool verbHasDeadline(const QString& verb);

// GET /qo/http/<verb> on the API host. Returns the body text of a status 200 reply; any other
// status throws the body text (kind HttpStatus). Network failures throw kinds Timeout, Socket,
// HttpSocket or Tls; a body that is not valid in its character set throws kind Decoding.
QCoro::Task<QString> apiGet(QString verb, QueryItems query);

// POST /qo/http/<verb> with the compact JSON text of the value as a UTF-8 body; otherwise as apiGet.
QCoro::Task<QString> apiPostJson(QString verb, QueryItems query, nlohmann::ordered_json body);

// GET /qo/report on the report host with the reported message (compact JSON text) and the reason.
QCoro::Task<void> sendReport(QString message, QString kind);

// The body as text by the charset of the Content-Type header (an empty header counts as none).
// Throws a Decoding failure on bytes that are not valid in that character set.
QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType);

} // namespace vesk
