// A renderer: follows the first video track of its source stream and keeps its newest frame.
#pragma once

#include "media_feeds.h"
#include "platform/webrtc.h"

#include <map>
#include <memory>

namespace vesk::rtc {

// The callbacks registered with the feed and the stream capture a bare this, so both must be
// removed before the renderer dies; the destructor does so through unbind().
class RendererImpl final : public webrtc::VideoRenderer {
public:
    ~RendererImpl() override;

    QCoro::Task<void> initialize() override;
    void setSrcObject(webrtc::StreamPtr stream) override;
    webrtc::StreamPtr srcObject() const override { return stream_; }
    QImage currentFrame() const override { return frame_; }
    // Is 0 by 0 until a frame arrives, and again after the source changes or the renderer is
    // disposed.
    QSize videoSize() const override { return frame_.size(); }
    quint64 framesRendered() const override { return frames_; }
    int addFrameListener(std::function<void()> listener) override;
    void removeFrameListener(int id) override;
    void dispose() override;

private:
    void bind(const webrtc::TrackPtr& track);
    void unbind();
    void onFrame(const QImage& frame);

    webrtc::StreamPtr stream_;
    std::shared_ptr<FrameFeed> feed_;
    int feedListener_ = 0;
    int trackListener_ = 0;
    QImage frame_;
    // Counts over the renderer's whole life; a new source does not reset it.
    quint64 frames_ = 0;
    std::map<int, std::function<void()>> listeners_;
    int lastListener_ = 0;
};

} // namespace vesk::rtc
