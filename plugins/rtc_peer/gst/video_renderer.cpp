/*
 * Connects a stream's video to a renderer that holds one current picture. Setting a source binds
 * to the feed of its first video track, or waits for one to be added; each frame then replaces the
 * stored image and wakes the frame listeners. Unbinding undoes both registrations and precedes
 * every change of source.
 */
#include "video_renderer.h"

#include "local_media.h"

namespace vesk::rtc {

RendererImpl::~RendererImpl() {
    unbind();
}

QCoro::Task<void> RendererImpl::initialize() {
    co_return;
}

void RendererImpl::setSrcObject(webrtc::StreamPtr stream) {
    // Must come before stream_ is replaced, since the track listener is removed from the old
    // stream.
    unbind();
    stream_ = std::move(stream);
    frame_ = QImage();
    if (!stream_)
        return;
    const auto videos = stream_->getVideoTracks();
    if (!videos.isEmpty()) {
        bind(videos.first());
        return;
    }
    // A remote stream often gains its video after its audio.
    trackListener_ = stream_->addTrackListener([this](const webrtc::TrackPtr& track) {
        if (!feed_ && track->kind() == u"video")
            bind(track);
    });
}

void RendererImpl::bind(const webrtc::TrackPtr& track) {
    const auto* source = dynamic_cast<const VideoFrameSource*>(track.get());
    if (!source)
        return;
    feed_ = source->frameFeed();
    feedListener_ = feed_->addListener([this](const QImage& frame) { onFrame(frame); });
}

void RendererImpl::unbind() {
    if (feed_)
        feed_->removeListener(feedListener_);
    feed_.reset();
    feedListener_ = 0;
    if (stream_ && trackListener_)
        stream_->removeTrackListener(trackListener_);
    trackListener_ = 0;
}

void RendererImpl::onFrame(const QImage& frame) {
    frame_ = frame;
    ++frames_;
    // Iterates over a copy because a listener may add or remove listeners. If listener 1 removes
    // 2, the lookup below keeps 2 from being called.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listeners_.count(id))
            listener();
}

int RendererImpl::addFrameListener(std::function<void()> listener) {
    listeners_[++lastListener_] = std::move(listener);
    return lastListener_;
}

void RendererImpl::removeFrameListener(int id) {
    listeners_.erase(id);
}

void RendererImpl::dispose() {
    unbind();
    stream_.reset();
    frame_ = QImage();
}

} // namespace vesk::rtc
