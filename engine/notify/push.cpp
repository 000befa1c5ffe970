#include "push.h"

namespace vesk {

QCoro::Task<void> initPush(HomeState&) {
    co_return;
}

} // namespace vesk
