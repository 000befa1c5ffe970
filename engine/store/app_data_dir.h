#pragma once

#include <qcorotask.h>
#include <QString>

namespace vesk {

// The application data directory, created when missing; the base of every local file name.
QCoro::Task<QString> appDataDir();

} // namespace vesk
