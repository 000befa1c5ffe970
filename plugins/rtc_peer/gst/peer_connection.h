// A peer connection: one pipeline around webrtcbin, with a sender chain per added track and a
// decoder chain per remote track.
#pragma once

#include "audio_output.h"
#include "gst_support.h"
#include "ice_urls.h"
#include "local_media.h"
#include "media_feeds.h"
#include "platform/webrtc.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <qcorotask.h>
#include <vector>

namespace vesk::rtc {

// Serves as a track and as a frame source at once, so RendererImpl can reach its feed by casting
// the track. The end flag and the buffer count are atomic because appsink callbacks run on
// GStreamer's streaming threads while the accessors may be called from another.
class RemoteTrack final : public webrtc::MediaStreamTrack, public VideoFrameSource {
public:
    RemoteTrack(QString kind, QString id);
    QString id() const override { return id_; }
    QString kind() const override { return kind_; }
    QString label() const override { return QStringLiteral("remote ") + kind_; }
    bool ended() const override { return ended_.load(); }
    void stop() override;
    quint64 buffersReceived() const override { return received_.load(); }

    std::shared_ptr<FrameFeed> frameFeed() const override { return frames_; }
    void setAudioInput(std::unique_ptr<AudioOutput::Input> input);
    // The decoder's appsink; counted for the benchmark's first-frame time.
    static GstFlowReturn onSample(GstAppSink* sink, gpointer data);

private:
    QString kind_;
    QString id_;
    std::atomic<bool> ended_{false};
    std::atomic<quint64> received_{0};
    // Shared with whoever asked for it, so a renderer can still remove its listener after the
    // track itself is gone.
    std::shared_ptr<FrameFeed> frames_;
    std::mutex mutex_;
    std::unique_ptr<AudioOutput::Input> audioInput_;
};

class SenderImpl final : public webrtc::RtpSender {
public:
    SenderImpl(QString kind, GstElement* appsrc);
    ~SenderImpl() override;

    webrtc::TrackPtr track() const override;
    QCoro::Task<void> replaceTrack(webrtc::TrackPtr track) override;
    void setTrack(webrtc::TrackPtr track);
    // The receiver lost data and asks for a picture it can decode on its own (any thread).
    void requestKeyframe();

private:
    QString kind_;
    GstElement* appsrc_;
    // Mutable so that const methods such as track() can lock it too.
    mutable std::mutex mutex_;
    webrtc::TrackPtr track_;
    std::shared_ptr<LocalTrack> local_;
    int output_ = 0;
};

// Shared ownership lets a callback or coroutine hold the connection alive, but this works only if
// a shared_ptr already owns the object. Obtain instances from create(), as the bare constructor
// leaves both element pointers null.
class PeerConnectionImpl final : public webrtc::PeerConnection,
                                 public std::enable_shared_from_this<PeerConnectionImpl> {
public:
    static std::shared_ptr<PeerConnectionImpl> create(const webrtc::RtcConfiguration& configuration,
                                                      bool silentAudio);
    PeerConnectionImpl() = default;
    ~PeerConnectionImpl() override;

    webrtc::SenderPtr addTrack(webrtc::TrackPtr track, webrtc::StreamPtr stream) override;
    QCoro::Task<webrtc::SessionDescription> createOffer() override;
    QCoro::Task<webrtc::SessionDescription> createAnswer() override;
    QCoro::Task<void> setLocalDescription(webrtc::SessionDescription description) override;
    QCoro::Task<void> setRemoteDescription(webrtc::SessionDescription description) override;
    QCoro::Task<void> addIceCandidate(webrtc::IceCandidate candidate) override;
    webrtc::IceConnectionState iceConnectionState() const override { return state_; }
    QCoro::Task<void> close() override;
    QCoro::Task<void> dispose() override;

private:
    void configure(const WebRtcBinIce& ice);
    // The signal, reply field and type are parameters so that offers and answers can share one
    // path. For webrtcbin's "create-offer", for instance, the reply carries its result in the
    // field "offer".
    QCoro::Task<webrtc::SessionDescription> create(const char* signal, const char* field, QString type);
    // The description is taken by reference and a coroutine does not copy what a reference points
    // to, so the caller must keep it alive until the task has finished.
    QCoro::Task<void> setDescription(const char* signal, const webrtc::SessionDescription& description);
    void reportError(const QString& text);
    void checkRelayCandidates();

    // Static because GObject calls plain C functions; the data pointer carries the context.
    // webrtcbin emits from its own threads, so members that are neither atomic nor locked must not
    // be touched directly here.
    static void gstIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data);
    static void gstIceConnectionState(GObject* webrtc, GParamSpec*, gpointer data);
    static void gstGatheringState(GObject* webrtc, GParamSpec*, gpointer data);
    static void gstPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
    // A sync handler runs on the thread that posts the message, so it must not block. Its return
    // value decides whether the message still goes on to the bus queue.
    static GstBusSyncReply gstBusMessage(GstBus* bus, GstMessage* message, gpointer data);
    void addRemoteTrack(GstPad* pad);

    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    bool silentAudio_ = false;
    bool relayOnly_ = false;
    QString relayNames_; // the TURN servers, for messages
    // Exists from construction, so it can be handed out before the first remote pad appears and
    // gain its tracks later.
    webrtc::StreamPtr remoteStream_ = std::make_shared<webrtc::MediaStream>();
    std::vector<std::shared_ptr<SenderImpl>> senders_;
    std::mutex remoteMutex_;
    std::vector<std::shared_ptr<RemoteTrack>> remoteTracks_;
    QStringList localMids_;
    QStringList remoteMids_;
    std::atomic<int> relayCandidates_{0};
    bool relayFailureReported_ = false;
    bool gatheringWatched_ = false;
    webrtc::IceConnectionState state_ = webrtc::IceConnectionState::New;
    bool closed_ = false;
};

} // namespace vesk::rtc
