/*
 * Turns a failed reply into a Failure in two steps: the error code picks text and kind, then the
 * configuration note is appended where it applies. A separate test sorts error codes by their
 * number alone.
 */
#include "network_failure.h"

#include "core/app_config.h"

namespace vesk {

namespace {

Failure describe(const QNetworkReply& reply, bool connectTimedOut) {
    // A URL that names no port is shown with 443.
    const QString host = QStringLiteral("%1:%2").arg(reply.url().host()).arg(reply.url().port(443));
    switch (reply.error()) {
    // An aborted reply carries this one code whatever the reason, so only the caller's flag tells
    // a connect timeout from a plain cancel.
    case QNetworkReply::OperationCanceledError:
        if (connectTimedOut)
            return Failure(QStringLiteral("HTTP connection timed out after 10 seconds: %1").arg(host),
                           FailureKind::Timeout);
        return Failure(QStringLiteral("The request was cancelled"), FailureKind::HttpSocket);
    case QNetworkReply::TimeoutError:
        return Failure(QStringLiteral("HTTP connection timed out: %1").arg(host), FailureKind::Timeout);
    case QNetworkReply::SslHandshakeFailedError:
        return Failure(QStringLiteral("TLS handshake failed with %1: %2").arg(host, reply.errorString()),
                       FailureKind::Tls);
    case QNetworkReply::HostNotFoundError:
        return Failure(QStringLiteral("Failed host lookup: '%1'").arg(host), FailureKind::HttpSocket);
    case QNetworkReply::RemoteHostClosedError:
        return Failure(QStringLiteral("Connection closed while receiving data from %1").arg(host),
                       FailureKind::HttpSocket);
    default:
        // Both values go into one arg call, so a "%2" inside the error string is not taken for a
        // placeholder.
        return Failure(QStringLiteral("%1 (%2)").arg(reply.errorString(), host), FailureKind::HttpSocket);
    }
}

} // namespace

Failure networkFailure(const QNetworkReply& reply, bool connectTimedOut) {
    Failure failure = describe(reply, connectTimedOut);
    // A host that cannot be reached or trusted is most often a configuration matter: say which
    // settings were used.
    const QString note = configurationNote(appConfig());
    if (note.isEmpty() || (reply.error() == QNetworkReply::OperationCanceledError && !connectTimedOut))
        return failure;
    // The kind is carried over, so the note changes only the text.
    return Failure(failure.text() + QLatin1Char('\n') + note, failure.kind());
}

// NoError is 0 and would pass the upper bound, hence its own test. TimeoutError (4) gives true,
// ContentNotFoundError (203) false; a cancelled request (5) counts as true too.
bool isConnectionError(QNetworkReply::NetworkError error) {
    // Qt numbers its connection and proxy errors below 200; the others come with an HTTP status.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace vesk
