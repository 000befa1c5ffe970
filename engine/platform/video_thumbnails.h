// Platform service: a still picture of a video, written as a JPEG file.
#pragma once

#include <QString>

namespace vesk {

inline constexpr char VideoThumbnailsService[] = "video_thumbnails";

class VideoThumbnails {
public:
    virtual ~VideoThumbnails() = default;
    // Writes a JPEG of the video at exactly width x height pixels to outputPath. Returns false when
    // no picture could be written; a partly written file may be left behind. Called on worker
    // threads, one call per thread at a time, possibly several at once.
    virtual bool writeJpeg(const QString& videoPath, const QString& outputPath, int width, int height) = 0;
};

} // namespace vesk
