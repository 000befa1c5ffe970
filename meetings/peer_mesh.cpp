/*
 * Keeps the peer connections of a meeting and the renderers that show its videos. createPeer
 * builds a connection around the local stream and storePeer files it; incoming tracks then become
 * thumbnails, and a failed or closed connection loses its video. A video sits either in
 * mainRenderer, named by mainViewId, or in thumbnailRenderers under its member id, with the empty
 * id for the local one. Once stopped_ is set, late events and resumed coroutines add nothing more,
 * and release takes everything down.
 */
#include "peer_mesh.h"

#include "meeting_media.h"

#include "core/failure.h"

#include <QPointer>

#include <utility>

namespace vesk {

namespace {

// Called before a connection is closed or disposed of, so that its last events do not come back
// into the mesh.
void dropHandlers(webrtc::PeerConnection& connection) {
    connection.onTrack = nullptr;
    connection.onIceCandidate = nullptr;
    connection.onIceConnectionState = nullptr;
    connection.onError = nullptr;
}

} // namespace

// Needs a local stream with both a video and an audio track. The arguments are taken by value
// because the coroutine still uses them after its wait.
QCoro::Task<std::shared_ptr<PeerEntry>> PeerMesh::createPeer(QString memberId, QString username,
                                                             QString credential) {
    if (stopped_)
        throw Failure(QStringLiteral("The meeting has ended"));
    if (!localStream || localStream->getVideoTracks().isEmpty() || localStream->getAudioTracks().isEmpty())
        throw Failure(QStringLiteral("The local camera and microphone are not ready"));
    const webrtc::RtcConfiguration configuration = meetingIceConfiguration(username, credential);
    QPointer<PeerMesh> self(this);
    webrtc::PeerConnectionPtr connection = co_await meetingWebRtc().createPeerConnection(configuration);
    // The page closed or the teardown began meanwhile: the connection goes at once, in no map.
    if (!self || self->stopped_) {
        co_await connection->dispose();
        throw Failure(QStringLiteral("The meeting has ended"));
    }
    auto entry = std::make_shared<PeerEntry>();
    entry->c = connection;
    // Both tracks go with the one local stream, so the other side receives them in one stream.
    entry->videoSender = connection->addTrack(localStream->getVideoTracks().first(), localStream);
    entry->audioSender = connection->addTrack(localStream->getAudioTracks().first(), localStream);

    // The handler below is stored in the connection itself; a shared pointer in it would keep the
    // connection alive for good.
    std::weak_ptr<webrtc::PeerConnection> weak = connection;
    connection->onTrack = [self, memberId](const webrtc::TrackEvent& event) {
        if (self)
            self->onPeerTrack(memberId, event);
    };
    // stopped_ is checked here because the callback leads straight out of the mesh; onPeerTrack
    // and onPeerIceState check it themselves.
    connection->onIceCandidate = [self, memberId](const webrtc::IceCandidate& candidate) {
        if (self && !self->stopped_ && self->onIceCandidate)
            self->onIceCandidate(memberId, candidate);
    };
    connection->onIceConnectionState = [self, memberId, weak](webrtc::IceConnectionState) {
        if (const auto connection = weak.lock(); self && connection)
            self->onPeerIceState(memberId, *connection);
    };
    connection->onError = [self](const QString& text) {
        if (self && !self->stopped_ && self->onError)
            self->onError(QStringLiteral("riwl:") + text);
    };
    // The entry is in no map yet; storePeer puts it there.
    co_return entry;
}

// Takes null, as peers.take gives for an unknown member. It does not wait for the disposal to
// finish, so plain functions can call it.
void PeerMesh::discard(const std::shared_ptr<PeerEntry>& entry) {
    if (!entry || !entry->c)
        return;
    dropHandlers(*entry->c);
    entry->c->dispose();
}

void PeerMesh::storePeer(const QString& memberId, std::shared_ptr<PeerEntry> entry) {
    // The meeting may have ended between createPeer and this call; the connection would then miss
    // the teardown, so it is dropped here.
    if (stopped_) {
        discard(entry);
        throw Failure(QStringLiteral("The meeting has ended"));
    }
    // A member named twice keeps one connection: the one it replaces would otherwise run on unseen.
    discard(peers.take(memberId));
    peers.insert(memberId, std::move(entry));
}

QCoro::Task<void> PeerMesh::onPeerTrack(QString memberId, webrtc::TrackEvent event) {
    if (stopped_)
        co_return;
    QPointer<PeerMesh> self(this);
    try {
        RendererPtr renderer = meetingWebRtc().createVideoRenderer();
        co_await renderer->initialize();
        // The teardown may have run during the wait, and nothing would release a renderer stored
        // after it.
        if (!self || self->stopped_) {
            renderer->dispose();
            co_return;
        }
        renderer->setSrcObject(event.streams.isEmpty() ? nullptr : event.streams.first());
        // One renderer per member: the one a later track replaces goes, but not its stream, which
        // the new renderer shows.
        if (RendererPtr replaced = thumbnailRenderers.value(memberId))
            replaced->dispose();
        thumbnailRenderers.insert(memberId, renderer);
        emit changed();
    } catch (...) {
        if (self && !self->stopped_ && onError)
            onError(QStringLiteral("riwl:") + errorText(std::current_exception()));
    }
}

void PeerMesh::onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection) {
    if (stopped_)
        return;
    const webrtc::IceConnectionState state = connection.iceConnectionState();
    // Other states leave the video alone; Disconnected, for one, can recover by itself. Only the
    // video goes here: the member's entry stays in peers.
    if (state != webrtc::IceConnectionState::Failed && state != webrtc::IceConnectionState::Closed)
        return;
    removePeerVideo(memberId);
    emit changed();
}

// For a video that leaves for good, since its stream goes too. Where the stream is still in use,
// callers dispose of the renderer alone. The stream is read first, while the renderer still has
// it.
void PeerMesh::releaseRenderer(const RendererPtr& renderer) {
    if (!renderer)
        return;
    if (const webrtc::StreamPtr stream = renderer->srcObject())
        stream->dispose();
    renderer->dispose();
}

void PeerMesh::removePeerVideo(const QString& memberId) {
    if (memberId != mainViewId) {
        releaseRenderer(thumbnailRenderers.take(memberId));
        return;
    }
    // The oldest thumbnail takes the place of a removed main video: with "a" in the main view and
    // "b", "c" below, removing "a" leaves "b" as the main video and "c" below.
    releaseRenderer(std::exchange(mainRenderer, nullptr));
    if (thumbnailRenderers.isEmpty()) {
        mainViewId.clear();
        return;
    }
    auto [key, renderer] = thumbnailRenderers.takeFirst();
    mainViewId = key;
    mainRenderer = renderer;
}

void PeerMesh::selectMainVideo(const QString& key) {
    if (!thumbnailRenderers.contains(key))
        return;
    // The view passes a reference into the map's own entry, so key must be copied into mainViewId
    // before take erases that entry, and not be read afterwards. With "" in the main view and "a",
    // "b" below, choosing "a" leaves "b", "" below.
    const QString previousId = std::exchange(mainViewId, key);
    RendererPtr previous = std::exchange(mainRenderer, thumbnailRenderers.take(key));
    if (previous)
        thumbnailRenderers.insert(previousId, std::move(previous));
    emit changed();
}

QCoro::Task<void> PeerMesh::replaceLocalStream(webrtc::StreamPtr stream) {
    QPointer<PeerMesh> self(this);
    // Swapped before the first wait, so that a peer created meanwhile already gets the new tracks.
    const webrtc::StreamPtr previous = std::exchange(localStream, stream);
    const webrtc::TrackPtr video = stream->getVideoTracks().value(0);
    const webrtc::TrackPtr audio = stream->getAudioTracks().value(0);
    // Stops only the old video tracks that the new stream does not share. Old audio tracks are
    // left running.
    const auto stopOldVideo = [previous, stream] {
        if (!previous)
            return;
        for (const webrtc::TrackPtr& track : previous->getVideoTracks())
            if (!stream->getTracks().contains(track))
                track->stop();
    };

    RendererPtr renderer = meetingWebRtc().createVideoRenderer();
    co_await renderer->initialize();
    if (!self || self->stopped_) {
        renderer->dispose();
        co_return;
    }
    renderer->setSrcObject(stream);
    // The renderer it replaces goes, but not its stream: the microphone in it is still sent.
    if (thumbnailRenderers.contains(QString())) {
        if (RendererPtr old = thumbnailRenderers.value(QString()))
            old->dispose();
        thumbnailRenderers.insert(QString(), renderer);
    } else if (mainViewId.isEmpty()) {
        if (RendererPtr old = std::exchange(mainRenderer, renderer))
            old->dispose();
    } else {
        // The local video was nowhere (a start that failed half-way): it joins the thumbnails.
        thumbnailRenderers.insert(QString(), renderer);
    }
    emit changed();

    std::exception_ptr failure;
    // A copy, because peers can join or be replaced while the loop waits; it also keeps the
    // entries alive.
    const auto entries = peers.entries();
    for (const auto& [member, entry] : entries) {
        try {
            // A sender that already has the right track is skipped, so an unchanged microphone
            // goes on without a break.
            if (entry->videoSender && entry->videoSender->track() != video)
                co_await entry->videoSender->replaceTrack(video);
            if (entry->audioSender && entry->audioSender->track() != audio)
                co_await entry->audioSender->replaceTrack(audio);
        } catch (...) {
            // The other connections still get the new tracks.
            if (!failure)
                failure = std::current_exception();
        }
        // Only locals are used after this point, so leaving the loop is enough when the mesh is
        // gone.
        if (!self)
            break;
    }
    // Runs after the senders have been tried, so that the old picture is not cut off while a peer
    // is still being switched. The first failure is thrown only after that.
    stopOldVideo();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> PeerMesh::release() {
    QPointer<PeerMesh> self(this);
    stopped_ = true;
    // The copy lets the loop close each connection even if the mesh is destroyed during a wait;
    // members are touched again only after the check below.
    const auto entries = peers.entries();
    for (const auto& [member, entry] : entries) {
        dropHandlers(*entry->c);
        co_await entry->c->close();
        co_await entry->c->dispose();
    }
    if (!self)
        co_return;
    peers.clear();
    // Renderers and their streams go after the connections are closed, so no connection is still
    // using a stream as it is disposed of.
    for (const auto& [key, renderer] : thumbnailRenderers.entries())
        releaseRenderer(renderer);
    thumbnailRenderers.clear();
    releaseRenderer(std::exchange(mainRenderer, nullptr));
    // Also a local stream that never reached a renderer (a start that failed half-way).
    if (localStream)
        std::exchange(localStream, nullptr)->dispose();
    emit changed();
}

} // namespace vesk
