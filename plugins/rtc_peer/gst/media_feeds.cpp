#include "media_feeds.h"

#include "gst_support.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

namespace vesk::rtc {

namespace {

struct MappedBuffer {
    GstBuffer* buffer;
    GstMapInfo map;
};

void unmapBuffer(void* data) {
    auto* mapped = static_cast<MappedBuffer*>(data);
    gst_buffer_unmap(mapped->buffer, &mapped->map);
    gst_buffer_unref(mapped->buffer);
    delete mapped;
}

} // namespace

QImage imageFromSample(GstSample* sample) {
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!buffer || !caps || !gst_video_info_from_caps(&info, caps) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx)
        return {};
    auto* mapped = new MappedBuffer{gst_buffer_ref(buffer), {}};
    if (!gst_buffer_map(mapped->buffer, &mapped->map, GST_MAP_READ)) {
        gst_buffer_unref(mapped->buffer);
        delete mapped;
        return {};
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (mapped->map.size < gsize(stride) * gsize(height)) {
        unmapBuffer(mapped);
        return {};
    }
    // BGRx in memory is Qt's 0xffRRGGBB on a little-endian machine; the image is read-only, so a
    // painter that writes to it works on a copy.
    return QImage(static_cast<const uchar*>(mapped->map.data), width, height, stride, QImage::Format_RGB32,
                  unmapBuffer, mapped);
}

void FrameFeed::push(QImage frame) {
    if (closed_.load())
        return;
    bool post = false;
    {
        std::lock_guard lock(mutex_);
        latest_ = std::move(frame);
        post = !std::exchange(posted_, true);
    }
    if (post) {
        std::weak_ptr<FrameFeed> weak = weak_from_this();
        postToUi([weak] {
            if (auto feed = weak.lock())
                feed->deliver();
        });
    }
}

QImage FrameFeed::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

int FrameFeed::addListener(std::function<void(const QImage&)> listener) {
    listeners_[++lastId_] = std::move(listener);
    listenerCount_.store(int(listeners_.size()));
    return lastId_;
}

void FrameFeed::removeListener(int id) {
    listeners_.erase(id);
    listenerCount_.store(int(listeners_.size()));
}

void FrameFeed::close() {
    closed_.store(true);
    // A frame holds its buffer, and a screen capture's buffer holds the capture's source.
    std::lock_guard lock(mutex_);
    latest_ = QImage();
}

void FrameFeed::deliver() {
    QImage frame;
    {
        std::lock_guard lock(mutex_);
        posted_ = false;
        frame = latest_;
    }
    if (closed_.load() || frame.isNull())
        return;
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners)
        if (listeners_.count(id))
            listener(frame);
}

EncodedFeed::EncodedFeed(GstElement* valve, GstElement* sink, bool video)
    : valve_(GST_ELEMENT(gst_object_ref(valve))), sink_(GST_ELEMENT(gst_object_ref(sink))), video_(video) {}

EncodedFeed::~EncodedFeed() {
    close();
}

int EncodedFeed::attach(GstElement* appsrc) {
    int id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return 0;
        id = ++lastId_;
        outputs_[id] = Output{GST_ELEMENT(gst_object_ref(appsrc)), video_};
        updateValve();
    }
    requestKeyframe();
    return id;
}

void EncodedFeed::detach(int id) {
    std::lock_guard lock(mutex_);
    auto found = outputs_.find(id);
    if (found == outputs_.end())
        return;
    gst_object_unref(found->second.appsrc);
    outputs_.erase(found);
    updateValve();
}

void EncodedFeed::push(GstSample* sample) {
    std::lock_guard lock(mutex_);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (closed_ || outputs_.empty() || !buffer)
        return;
    const bool delta = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
    for (auto& [id, output] : outputs_) {
        if (output.needKeyframe && delta)
            continue;
        output.needKeyframe = false;
        // The receiving pipeline stamps the buffer with its own clock; the data is shared.
        GstBuffer* copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        GstSample* outgoing = gst_sample_new(copy, gst_sample_get_caps(sample), nullptr, nullptr);
        gst_buffer_unref(copy);
        gst_app_src_push_sample(GST_APP_SRC(output.appsrc), outgoing);
        gst_sample_unref(outgoing);
    }
}

void EncodedFeed::requestKeyframe() {
    GstElement* sink = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!video_ || !sink_)
            return;
        sink = GST_ELEMENT(gst_object_ref(sink_));
    }
    gst_element_send_event(sink, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
    gst_object_unref(sink);
}

void EncodedFeed::close() {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    closed_ = true;
    for (auto& [id, output] : outputs_)
        gst_object_unref(output.appsrc);
    outputs_.clear();
    // The capture's elements go with its pipeline, even while senders still name this feed.
    gst_object_unref(std::exchange(valve_, nullptr));
    gst_object_unref(std::exchange(sink_, nullptr));
}

void EncodedFeed::updateValve() {
    if (valve_)
        g_object_set(valve_, "drop", outputs_.empty() ? TRUE : FALSE, nullptr);
}

} // namespace vesk::rtc
