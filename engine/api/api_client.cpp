#include "api_client.h"

#include "core/failure.h"

namespace vesk {

QCoro::Task<QString> apiGet(QString verb, QueryItems) {
    throw Failure(QStringLiteral("The server request %1 is not available in this build").arg(verb));
    co_return QString();
}

} // namespace vesk
