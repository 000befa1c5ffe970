#pragma once

#include <qcorotask.h>

namespace vesk {

// Loads and starts the video playback library once per process, off the UI thread. On failure
// prints the library's notice to standard output and completes with false.
QCoro::Task<bool> initVideoEngine();

} // namespace vesk
