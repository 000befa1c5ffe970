#pragma once

namespace vesk {

// Makes sure the video playback library can be started; done once per process. On failure prints
// the library's notice to standard output and returns false.
bool initVideoEngine();

} // namespace vesk
