#pragma once

#include <qcorotask.h>

namespace vesk {

// Makes sure the video playback library is installed, once per process, off the UI thread; the
// library itself loads when a video is first opened. On failure prints the library's notice to
// standard output and completes with false.
QCoro::Task<bool> initVideoEngine();

} // namespace vesk
