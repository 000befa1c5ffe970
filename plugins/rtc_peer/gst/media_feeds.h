// How media leaves a pipeline: decoded frames to the renderers on the UI thread, and encoded
// buffers from one capture to the sender of every peer connection that sends it.
#pragma once

#include <gst/gst.h>

#include <QImage>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vesk::rtc {

// A BGRx sample as an image that shares the sample's memory (no copy).
QImage imageFromSample(GstSample* sample);

// The newest frame of one video track. Streaming threads push; listeners run on the UI thread,
// at most once per UI turn, so frames that the UI has not drawn yet are skipped, never queued.
class FrameFeed : public std::enable_shared_from_this<FrameFeed> {
public:
    void push(QImage frame);
    QImage latest() const;
    int addListener(std::function<void(const QImage&)> listener);
    void removeListener(int id);
    // No deliveries from now on.
    void close();
    // Whether a streaming thread should bother converting frames.
    bool wanted() const { return listenerCount_.load() > 0 && !closed_.load(); }

private:
    void deliver();

    mutable std::mutex mutex_;
    QImage latest_;
    bool posted_ = false;
    std::atomic<bool> closed_{false};
    std::atomic<int> listenerCount_{0};
    std::map<int, std::function<void(const QImage&)>> listeners_; // UI thread only
    int lastId_ = 0;
};

// Hands each encoded buffer of one capture to every attached appsrc. The encoder runs only while
// something is attached (its valve is closed otherwise), and a newly attached output starts at a
// key frame.
class EncodedFeed {
public:
    EncodedFeed(GstElement* valve, GstElement* sink, bool video);
    ~EncodedFeed();
    EncodedFeed(const EncodedFeed&) = delete;
    EncodedFeed& operator=(const EncodedFeed&) = delete;

    int attach(GstElement* appsrc);
    void detach(int id);
    void push(GstSample* sample);
    void requestKeyframe();
    void close();

private:
    struct Output {
        GstElement* appsrc = nullptr;
        bool needKeyframe = true;
    };
    void updateValve(); // with mutex_ held

    std::mutex mutex_;
    GstElement* valve_;
    GstElement* sink_;
    bool video_;
    bool closed_ = false;
    std::map<int, Output> outputs_;
    int lastId_ = 0;
};

} // namespace vesk::rtc
