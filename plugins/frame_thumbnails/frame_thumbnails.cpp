#include "platform/video_thumbnails.h"
#include "plugins/plugin_list.h"

#include <exception>
#include <libffmpegthumbnailer/videothumbnailer.h>
#include <QFileInfo>

namespace {

class FrameThumbnails final : public vesk::VideoThumbnails {
public:
    bool writeJpeg(const QString& videoPath, const QString& outputPath, int width, int height) override {
        if (width <= 0 || height <= 0)
            return false;
        try {
            ffmpegthumbnailer::VideoThumbnailer thumbnailer;
            thumbnailer.setThumbnailSize(width, height);
            thumbnailer.setMaintainAspectRatio(false);
            thumbnailer.setImageQuality(8);
            thumbnailer.generateThumbnail(videoPath.toStdString(), ThumbnailerImageType::Jpeg,
                                          outputPath.toStdString());
        } catch (const std::exception&) {
            return false;
        }
        // The library leaves an empty file behind when it could not decode a frame.
        return QFileInfo(outputPath).size() > 0;
    }
};

} // namespace

void FrameThumbnailsRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    EnginePluginRegistrarSetService(registrar, vesk::VideoThumbnailsService, new FrameThumbnails,
                                    [](void* service) { delete static_cast<FrameThumbnails*>(service); });
}
