// What the send pipeline reads from a picked video, and its thumbnail.
#pragma once

#include <qcorotask.h>
#include <QString>

namespace vesk {

struct VideoInfo {
    qint64 width = 0;
    qint64 height = 0;
    qint64 duration = 0; // whole seconds, fraction cut off
};

// Opens the video with the playback library (no output), reads its pixel size and duration, and
// releases the player. Throws a Validation failure when the file holds no playable video.
QCoro::Task<VideoInfo> probeVideo(QString path);

// Writes a JPEG of the video at width x height into a new file of the temporary directory, named
// by a new UUID version 4, and returns its path. Throws "width and height must be greater than 0"
// or "failed to generate thumbnail"; a failed write leaves no file behind. Decodes on the calling
// thread.
QString writeVideoThumbnail(const QString& videoPath, int width, int height);

// The same, decoding on a worker thread while the calling thread's event loop runs on. The writer
// service must outlive the call.
QCoro::Task<QString> writeVideoThumbnailAsync(QString videoPath, int width, int height);

} // namespace vesk
