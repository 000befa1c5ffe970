// The peer mesh of a meeting and the videos it shows: one connection per other participant,
// named by memberId, the renderers of their videos as thumbnails, and the video of the main view.
#pragma once

#include "ordered_map.h"

#include "platform/webrtc.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <qcorotask.h>

namespace vesk {

// One remote participant. It stays in `peers` until the teardown, also after its connection failed.
struct PeerEntry {
    webrtc::PeerConnectionPtr c;
    bool hasrsdp = false;   // the remote description is set; until then candidates wait
    QStringList candidates; // raw Payload texts, in arrival order
    webrtc::SenderPtr videoSender;
    webrtc::SenderPtr audioSender;
};

class PeerMesh : public QObject {
    Q_OBJECT
public:
    using RendererPtr = std::shared_ptr<webrtc::VideoRenderer>;

    webrtc::StreamPtr localStream;
    QString mainViewId; // "" is the local video
    RendererPtr mainRenderer;
    OrderedMap<RendererPtr> thumbnailRenderers;
    OrderedMap<std::shared_ptr<PeerEntry>> peers;

    // Where a connection's local candidates and the failures of its events go.
    std::function<void(const QString& memberId, const webrtc::IceCandidate& candidate)> onIceCandidate;
    std::function<void(const QString& text)> onError;

    // A connection to this member that sends the local stream, not yet in `peers`.
    QCoro::Task<std::shared_ptr<PeerEntry>> createPeer(QString memberId, QString username,
                                                       QString credential);
    // `peers`[memberId] := entry; the entry it replaces is closed.
    void storePeer(const QString& memberId, std::shared_ptr<PeerEntry> entry);
    // Closes a connection that is in no map, without waiting.
    static void discard(const std::shared_ptr<PeerEntry>& entry);

    QCoro::Task<void> onPeerTrack(QString memberId, webrtc::TrackEvent event);
    void onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection);
    void removePeerVideo(const QString& memberId);
    // Puts a thumbnail into the main view and the main video at the end of the thumbnails.
    void selectMainVideo(const QString& key);

    // Shows the new local stream where the local video is (a thumbnail or the main view) and sends
    // its tracks on every connection, also on failed ones; then stops the old video tracks that
    // the new stream does not carry. Throws when a sender cannot take its track.
    QCoro::Task<void> replaceLocalStream(webrtc::StreamPtr stream);

    // From now on no connection or video is added and no event of a connection is handled.
    void stop() { stopped_ = true; }
    bool stopped() const { return stopped_; }
    // Stops, closes every connection and releases every video and the local stream.
    QCoro::Task<void> release();

signals:
    void changed();

private:
    static void releaseRenderer(const RendererPtr& renderer);

    bool stopped_ = false;
};

} // namespace vesk
