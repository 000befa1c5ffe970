#include "network_failure.h"

namespace vesk {

Failure networkFailure(const QNetworkReply& reply, bool connectTimedOut) {
    const QString host = reply.url().host();
    switch (reply.error()) {
    case QNetworkReply::OperationCanceledError:
        if (connectTimedOut)
            return Failure(QStringLiteral("HTTP connection timed out after 10 seconds: %1").arg(host),
                           FailureKind::Timeout);
        return Failure(QStringLiteral("The request was cancelled"), FailureKind::HttpSocket);
    case QNetworkReply::TimeoutError:
        return Failure(QStringLiteral("HTTP connection timed out: %1").arg(host), FailureKind::Timeout);
    case QNetworkReply::SslHandshakeFailedError:
        return Failure(QStringLiteral("TLS handshake failed: %1").arg(reply.errorString()), FailureKind::Tls);
    case QNetworkReply::HostNotFoundError:
        return Failure(QStringLiteral("Failed host lookup: '%1'").arg(host), FailureKind::HttpSocket);
    case QNetworkReply::RemoteHostClosedError:
        return Failure(QStringLiteral("Connection closed while receiving data from %1").arg(host),
                       FailureKind::HttpSocket);
    default:
        return Failure(QStringLiteral("%1 (%2)").arg(reply.errorString(), host), FailureKind::HttpSocket);
    }
}

bool isConnectionError(QNetworkReply::NetworkError error) {
    // Qt numbers its connection and proxy errors below 200; the others come with an HTTP status.
    return error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied;
}

} // namespace vesk
