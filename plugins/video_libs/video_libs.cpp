// The playback library for the video players: loaded once, on the first video, from the system's
// libmpv (or LIBMPV_LIBRARY_PATH).
#include "video_libs_service.h"

#include "media/mpv_library.h"

namespace vesk::video {

namespace {

class PlaybackLibraries final : public VideoLibraries {
public:
    const MpvLibrary* playbackLibrary(QString* error) override { return loadMpvLibrary(error); }
};

} // namespace

VideoLibraries* createVideoLibraries() {
    return new PlaybackLibraries;
}

} // namespace vesk::video

void VideoLibsRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(
        registrar, vesk::VideoLibrariesService, vesk::video::createVideoLibraries(),
        [](void* service) { delete static_cast<vesk::VideoLibraries*>(service); });
}
