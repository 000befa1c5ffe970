#pragma once

#include <qcorotask.h>

namespace vesk {

class HomeState;

// Sets up desktop notifications; runs beside start-up and reports its own failures.
QCoro::Task<void> initPush(HomeState& home);

} // namespace vesk
