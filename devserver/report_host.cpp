/*
 * Answers one report request in a single pass: path, method and parameters are checked in that
 * order, the report is stored, and the first failing step sends the reply and ends the call.
 */
#include "report_host.h"

#include "log_text.h"

namespace vesk::devserver {

void ReportHost::handle(HttpConnection& connection) {
    const HttpRequest& request = connection.request();
    // The segments must match exactly, so a longer path under this one gets 404.
    if (request.segments != QList<QString>{QStringLiteral("qo"), QStringLiteral("report")}) {
        connection.respondText(404, QStringLiteral("Not Found"));
        return;
    }
    if (request.method != "GET") {
        connection.respondText(405, QStringLiteral("The report endpoint takes GET"));
        return;
    }
    // The client's report carries no token: it names the message and the reason only.
    const auto message = request.queryValue(u"message");
    const auto kind = request.queryValue(u"kind");
    if (!message || !kind || kind->isEmpty()) {
        connection.respondText(400, QStringLiteral("message and kind are required"));
        return;
    }
    // A storage exception becomes a 500 here, so the client still gets an answer; the success line
    // and the 200 follow only once the report is stored.
    try {
        store_.saveReport(*message, *kind);
    } catch (const std::exception& error) {
        connection.respondText(500,
                               QStringLiteral("Storage failure: %1").arg(QString::fromUtf8(error.what())));
        return;
    }
    qInfo("devserver: report received (%s)", logText(*kind).constData());
    connection.respondText(200, QStringLiteral("OK"));
}

} // namespace vesk::devserver
