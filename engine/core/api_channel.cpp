/*
 * Forwards each call to the handler installed on one process-wide channel, or throws a Failure
 * naming method and channel when none is set.
 */
#include "api_channel.h"

#include "failure.h"

namespace vesk {

ApiChannel& ApiChannel::instance() {
    static ApiChannel channel;
    return channel;
}

QVariant ApiChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
    if (!handler_)
        throw Failure(QStringLiteral("No implementation found for method %1 on channel %2").arg(method, name_));
    return handler_(method, arguments);
}

} // namespace vesk
