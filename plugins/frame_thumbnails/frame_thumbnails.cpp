#include "frame_thumbnails_service.h"

#include <dlfcn.h>
#include <libffmpegthumbnailer/videothumbnailerc.h>
#include <mutex>
#include <QFile>
#include <QFileInfo>

namespace vesk::thumbnails {

namespace {

// The thumbnailer library pulls in the whole decoding and filter stack (tens of megabytes mapped),
// so it is opened when the first thumbnail is written, never at start-up. Only its C functions are
// used: they catch the library's exceptions and need no C++ ABI across the boundary.
struct ThumbnailerLibrary {
    decltype(&::video_thumbnailer_create) create = nullptr;
    decltype(&::video_thumbnailer_destroy) destroy = nullptr;
    decltype(&::video_thumbnailer_set_size) setSize = nullptr;
    decltype(&::video_thumbnailer_generate_thumbnail_to_file) generateToFile = nullptr;
};

template <typename F> bool resolve(void* library, F& target, const char* name) {
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

const ThumbnailerLibrary* thumbnailerLibrary() {
    static ThumbnailerLibrary functions;
    static bool ok = false;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = nullptr;
        for (const char* name : {"libffmpegthumbnailer.so.4", "libffmpegthumbnailer.so"}) {
            // Kept loaded for good: unloading the codec stack at exit gains nothing.
            library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (library)
                break;
        }
        if (!library)
            return;
        ok = resolve(library, functions.create, "video_thumbnailer_create") &&
             resolve(library, functions.destroy, "video_thumbnailer_destroy") &&
             resolve(library, functions.setSize, "video_thumbnailer_set_size") &&
             resolve(library, functions.generateToFile, "video_thumbnailer_generate_thumbnail_to_file");
    });
    return ok ? &functions : nullptr;
}

// Holds no state of its own: each call makes its own thumbnailer, so calls may run on any thread.
class FrameThumbnails final : public VideoThumbnails {
public:
    bool writeJpeg(const QString& videoPath, const QString& outputPath, int width, int height) override {
        if (width <= 0 || height <= 0)
            return false;
        const ThumbnailerLibrary* library = thumbnailerLibrary();
        if (!library)
            return false;
        video_thumbnailer* thumbnailer = library->create();
        if (!thumbnailer)
            return false;
        library->setSize(thumbnailer, width, height);
        thumbnailer->maintain_aspect_ratio = 0;
        thumbnailer->thumbnail_image_quality = 8;
        thumbnailer->thumbnail_image_type = Jpeg;
        const int rc = library->generateToFile(thumbnailer, QFile::encodeName(videoPath).constData(),
                                               QFile::encodeName(outputPath).constData());
        library->destroy(thumbnailer);
        // The library leaves an empty file behind when it could not decode a frame.
        return rc == 0 && QFileInfo(outputPath).size() > 0;
    }
};

} // namespace

VideoThumbnails* createFrameThumbnails() {
    return new FrameThumbnails;
}

} // namespace vesk::thumbnails

void FrameThumbnailsRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(
        registrar, vesk::VideoThumbnailsService, vesk::thumbnails::createFrameThumbnails(),
        [](void* service) { delete static_cast<vesk::VideoThumbnails*>(service); });
}
