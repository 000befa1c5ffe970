// How a failed HTTP reply becomes a Failure whose text and kind the error display recognises.
#pragma once

#include "core/failure.h"

#include <QNetworkReply>

namespace vesk {

// connectTimedOut: the reply was cancelled because its connection did not come up in time.
Failure networkFailure(const QNetworkReply& reply, bool connectTimedOut = false);

// A failure of the connection itself, as opposed to a reply with an HTTP status.
bool isConnectionError(QNetworkReply::NetworkError error);

} // namespace vesk
