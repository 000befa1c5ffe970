#include "video_engine.h"

#include <cstdio>
#include <mpv/client.h>

namespace vesk {

bool initVideoEngine() {
    static bool initialised = false;
    if (initialised)
        return true;
    mpv_handle* player = mpv_create();
    if (!player || mpv_initialize(player) < 0) {
        if (player)
            mpv_terminate_destroy(player);
        std::printf(
            "The video playback libraries (libmpv) could not be started: they are missing or damaged. "
            "Install libmpv to run Vesk.\n");
        std::fflush(stdout);
        return false;
    }
    mpv_terminate_destroy(player);
    initialised = true;
    return true;
}

} // namespace vesk
