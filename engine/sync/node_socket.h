#pragma once

#include <qcorotask.h>

namespace vesk {

class HomeState;

// Connects the node socket for the signed-in account and keeps it connected.
QCoro::Task<void> connectNodeSocket(HomeState& home);

} // namespace vesk
