#pragma once

#include <functional>

namespace vesk {

// Runs the callback once, after the frame in progress: queued behind the current event and paint.
void runAfterFrame(std::function<void()> callback);

} // namespace vesk
