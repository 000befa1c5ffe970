// A local track: one capture pipeline (camera, microphone, screen or window) whose raw frames feed
// the renderers and whose encoded stream feeds the senders of every peer connection.
#pragma once

#include "audio_output.h"
#include "gst_support.h"
#include "media_feeds.h"
#include "platform/webrtc.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <qcorotask.h>

namespace vesk::rtc {

// A track whose frames a renderer can draw.
class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;
    virtual std::shared_ptr<FrameFeed> frameFeed() const = 0;
};

struct CaptureSpec {
    QString kind;   // "video" or "audio"
    QString label;  // what the capture is, for the track and for error texts ("camera", ...)
    QString source; // launch description ending in raw media
    // Audio: constraints of the capture and its processing.
    webrtc::AudioConstraints audio;
    // The tap of the playback whose echo the microphone's canceller removes; it goes once the
    // capture has stopped.
    std::shared_ptr<AudioOutput::EchoProbe> echoProbe;
    // autoaudiosrc falls back to silence with only a warning when there is no microphone.
    bool warningIsFailure = false;
    // Looked at every second while the capture runs (on the UI thread): a shared window that was
    // closed ends the track instead of being captured as nothing.
    std::function<bool()> sourceAlive;
};

class LocalTrack final : public webrtc::MediaStreamTrack,
                         public VideoFrameSource,
                         public std::enable_shared_from_this<LocalTrack> {
public:
    // Starts the capture and completes once its first buffer arrives; fails with the capture's
    // error, or after 10 s without a buffer.
    static QCoro::Task<std::shared_ptr<LocalTrack>> start(CaptureSpec capture);
    ~LocalTrack() override;

    QString id() const override { return id_; }
    QString kind() const override { return capture_.kind; }
    QString label() const override { return capture_.label; }
    bool ended() const override { return ended_.load(); }
    void stop() override;

    std::shared_ptr<FrameFeed> frameFeed() const override { return frames_; }
    EncodedFeed& encodedFeed() { return *encoded_; }
    // The caps of the encoded stream ("video/x-vp8" or "audio/x-opus").
    QString encodedCaps() const;

    explicit LocalTrack(CaptureSpec capture);

private:
    void build();
    void watchSource();
    static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    static GstFlowReturn onPreviewSample(GstAppSink* sink, gpointer data);
    static GstFlowReturn onEncodedSample(GstAppSink* sink, gpointer data);
    static GstPadProbeReturn onFirstBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    CaptureSpec capture_;
    QString id_;
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    GstElement* pipeline_ = nullptr;
    std::shared_ptr<FrameFeed> frames_;
    std::unique_ptr<EncodedFeed> encoded_;
    Completion started_;
};

} // namespace vesk::rtc
