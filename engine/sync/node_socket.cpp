#include "node_socket.h"

#include "core/failure.h"

namespace vesk {

QCoro::Task<void> connectNodeSocket(HomeState&) {
    throw Failure(QStringLiteral("The node socket is not available in this build"));
    co_return;
}

} // namespace vesk
