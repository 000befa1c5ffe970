// Platform service: WebRTC media capture, peer connections and video renderers.
//
// Every call is made on the user-interface thread, and every callback and handler runs there.
// Objects are shared: a stream, a track or a connection stays valid while anyone holds it, and
// dispose/stop release the media behind it (calling them twice does no harm). Failures are thrown
// as std::exception whose what() is the UTF-8 text to show.
#pragma once

#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace vesk::webrtc {

inline constexpr char WebRtcService[] = "webrtc";

struct IceServer {
    // "stun:host:port", "turn:host:port?transport=udp", "turn:host:port?transport=tcp".
    QStringList urls;
    QString username;
    QString credential;
};

struct RtcConfiguration {
    QString iceTransportPolicy = QStringLiteral("all"); // "all" or "relay"
    QList<IceServer> iceServers;
};

struct VideoConstraints {
    std::optional<double> minFrameRate;
    std::optional<double> maxFrameRate;
    QString facingMode;    // "user" or "environment"; empty for no preference
    QString resizeMode;    // "none": the source's own size
    QString exactDeviceId; // display capture: the capture source id, see getDisplayMedia
};

struct AudioConstraints {
    int sampleRate = 48000;
    int sampleSize = 16;
    bool echoCancellation = true;
    bool autoGainControl = true;
    bool noiseSuppression = true;
    double latency = 0; // seconds; 0 for the device's default
    int channelCount = 1;
};

struct MediaConstraints {
    std::optional<VideoConstraints> video; // none: no video track
    std::optional<AudioConstraints> audio; // none: no audio track
};

class MediaStreamTrack {
public:
    virtual ~MediaStreamTrack() = default;
    virtual QString id() const = 0;
    virtual QString kind() const = 0; // "video" or "audio"
    virtual QString label() const = 0;
    // True once stopped, or once its source failed or went away.
    virtual bool ended() const = 0;
    // Releases the capture behind a local track; a remote track stops delivering.
    virtual void stop() = 0;
    // Remote tracks: the decoded buffers received so far (frames or audio packets).
    virtual quint64 buffersReceived() const { return 0; }
};

using TrackPtr = std::shared_ptr<MediaStreamTrack>;

// A group of tracks that play together (a camera with its microphone, or one remote participant).
class MediaStream {
public:
    MediaStream() : id_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {}
    explicit MediaStream(QString id) : id_(std::move(id)) {}

    QString id() const { return id_; }
    QList<TrackPtr> getTracks() const { return tracks_; }
    QList<TrackPtr> getVideoTracks() const { return ofKind(QStringLiteral("video")); }
    QList<TrackPtr> getAudioTracks() const { return ofKind(QStringLiteral("audio")); }

    void addTrack(TrackPtr track) {
        if (!track || tracks_.contains(track))
            return;
        tracks_.append(track);
        for (const auto& [id, listener] : std::map(listeners_))
            if (listeners_.count(id))
                listener(track);
    }
    void removeTrack(const TrackPtr& track) { tracks_.removeAll(track); }

    // Told of every track added later; returns the id for removeTrackListener.
    int addTrackListener(std::function<void(const TrackPtr&)> listener) {
        listeners_[++lastListener_] = std::move(listener);
        return lastListener_;
    }
    void removeTrackListener(int id) { listeners_.erase(id); }

    // Stops every track.
    void dispose() {
        for (const TrackPtr& track : tracks_)
            track->stop();
    }

private:
    QList<TrackPtr> ofKind(const QString& kind) const {
        QList<TrackPtr> result;
        for (const TrackPtr& track : tracks_)
            if (track->kind() == kind)
                result.append(track);
        return result;
    }

    QString id_;
    QList<TrackPtr> tracks_;
    std::map<int, std::function<void(const TrackPtr&)>> listeners_;
    int lastListener_ = 0;
};

using StreamPtr = std::shared_ptr<MediaStream>;

// Draws the first video track of its source stream into images for a video view.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;
    virtual QCoro::Task<void> initialize() = 0;
    // Shows the stream's first video track, also when the stream gains it later; null shows nothing.
    virtual void setSrcObject(StreamPtr stream) = 0;
    virtual StreamPtr srcObject() const = 0;
    // The newest frame; a null image before the first.
    virtual QImage currentFrame() const = 0;
    // The size of the newest frame; 0 x 0 before the first.
    virtual QSize videoSize() const = 0;
    virtual quint64 framesRendered() const = 0;
    // Told after each new frame; returns the id for removeFrameListener.
    virtual int addFrameListener(std::function<void()> listener) = 0;
    virtual void removeFrameListener(int id) = 0;
    // Lets go of the source; the renderer shows nothing from now on.
    virtual void dispose() = 0;
};

struct SessionDescription {
    QString sdp;
    QString type; // "offer" or "answer"
};

struct IceCandidate {
    std::optional<QString> candidate; // none: gathering has ended
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

struct TrackEvent {
    TrackPtr track;
    QList<StreamPtr> streams;
};

class RtpSender {
public:
    virtual ~RtpSender() = default;
    virtual TrackPtr track() const = 0;
    // Sends another track of the same kind in place of this one, without new signalling; null
    // sends nothing.
    virtual QCoro::Task<void> replaceTrack(TrackPtr track) = 0;
};

using SenderPtr = std::shared_ptr<RtpSender>;

class PeerConnection {
public:
    virtual ~PeerConnection() = default;

    // Tracks are added before the first offer or answer.
    virtual SenderPtr addTrack(TrackPtr track, StreamPtr stream) = 0;
    virtual QCoro::Task<SessionDescription> createOffer() = 0;
    virtual QCoro::Task<SessionDescription> createAnswer() = 0;
    virtual QCoro::Task<void> setLocalDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> setRemoteDescription(SessionDescription description) = 0;
    virtual QCoro::Task<void> addIceCandidate(IceCandidate candidate) = 0;
    virtual IceConnectionState iceConnectionState() const = 0;
    // Stops the media and the network use; the state turns closed without telling the handlers.
    virtual QCoro::Task<void> close() = 0;
    // Releases everything; no handler runs afterwards.
    virtual QCoro::Task<void> dispose() = 0;

    std::function<void(const IceCandidate&)> onIceCandidate;
    std::function<void(const TrackEvent&)> onTrack;
    std::function<void(IceConnectionState)> onIceConnectionState;
    // A failure that the connection found on its own, such as no relay candidate gathered.
    std::function<void(const QString&)> onError;
};

using PeerConnectionPtr = std::shared_ptr<PeerConnection>;

class WebRtc {
public:
    virtual ~WebRtc() = default;

    // Camera and microphone. Fails with the capture's error text when a source cannot start.
    virtual QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) = 0;
    // A screen or window: video.exactDeviceId is a capture source id of the desktop capturer
    // (capture::CaptureSourceId in platform/desktop_capturer.h).
    virtual QCoro::Task<StreamPtr> getDisplayMedia(MediaConstraints constraints) = 0;
    virtual QCoro::Task<PeerConnectionPtr> createPeerConnection(RtcConfiguration configuration) = 0;
    virtual std::shared_ptr<VideoRenderer> createVideoRenderer() = 0;

    // Media pipelines and their elements still alive (0 once everything has been released).
    virtual int liveMediaObjects() const = 0;

    // Loads the media library and readies what a first meeting needs, on a worker thread, so that
    // the first meeting starts as fast as later ones; returns at once. Calling it again does
    // nothing.
    virtual void prepare() {}
};

} // namespace vesk::webrtc
