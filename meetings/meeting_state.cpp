/*
 * Runs a meeting from the first camera request to the teardown. startMeeting takes the local
 * media, shows it as the main video and opens the room socket, whose frames go through
 * handleRoomSignal to the signalling. Errors from the start, the socket and the mesh meet in
 * reportMeetingError, which lets the first one through to close the page. The page can go away
 * during a wait, so startMeeting, closeMeetingAfterError and meetingTeardown check a QPointer
 * before they go on.
 */
#include "meeting_state.h"

#include "meeting_media.h"

#include "core/failure.h"
#include "core/post_frame.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <utility>

namespace vesk {

// signalling_ is built from mesh and params_, so both must stay declared before it in the class.
// It reads params_ because the params argument has been moved from by then.
MeetingState::MeetingState(MeetingParams params, MeetingHooks hooks, QObject* parent)
    : QObject(parent), params_(std::move(params)), hooks_(std::move(hooks)), signalling_(mesh, params_.chat) {
    connect(&mesh, &PeerMesh::changed, this, &MeetingState::changed);
    mesh.onIceCandidate = [this](const QString& memberId, const webrtc::IceCandidate& candidate) {
        sendIceCandidate(memberId, candidate);
    };
    mesh.onError = [this](const QString& text) { reportMeetingError(text); };
    room.sendFrame = hooks_.sendFrame;
    room.onFrame = [this](QString text) {
        return handleRoomSignal(std::move(text), [this](const QString& frame) { room.write(frame); });
    };
    room.onFailure = [this](const QString& text) { reportMeetingError(text); };
}

MeetingState::~MeetingState() = default;

QCoro::Task<void> MeetingState::startMeeting() {
    QPointer<MeetingState> self(this);
    std::shared_ptr<webrtc::VideoRenderer> renderer;
    try {
        keepAwake().enable();
        webrtc::WebRtc& rtc = meetingWebRtc();
        renderer = rtc.createVideoRenderer();
        co_await renderer->initialize();
        // The throw leads to the catch block, which disposes of the renderer and, with self null,
        // reports nothing.
        if (!self)
            throw Failure(QStringLiteral("The meeting page is closed"));
        webrtc::MediaConstraints constraints;
        constraints.video = meetingVideoConstraints(QStringLiteral("user"));
        constraints.audio = meetingAudioConstraints();
        webrtc::StreamPtr stream = co_await rtc.getUserMedia(constraints);
        if (!self || mesh.stopped()) {
            // The page closed while the camera started.
            stream->dispose();
            renderer->dispose();
            co_return;
        }
        // Stored before the track checks, so that PeerMesh::release can dispose of the stream even
        // when one of them throws.
        mesh.localStream = stream;
        if (stream->getVideoTracks().isEmpty())
            throw Failure(QStringLiteral("cannot find video source"));
        if (stream->getAudioTracks().isEmpty())
            throw Failure(QStringLiteral("cannot find audio source"));
        renderer->setSrcObject(stream);
        // The mesh holds the renderer from here on; emptying the local keeps the catch block from
        // disposing of it if connecting the socket throws.
        mesh.mainRenderer = std::exchange(renderer, nullptr);
        stateUpdated();
        co_await connectRoomSocket();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (renderer)
            renderer->dispose();
        if (self)
            reportMeetingError(QStringLiteral("ri:") + errorText(error));
    }
}

QCoro::Task<void> MeetingState::connectRoomSocket() {
    const bool opened = co_await room.open(params_.token, params_.chat.chatUuid);
    // When the socket did not open, connecting stays true and listening does not start.
    if (!opened)
        co_return;
    markRoomConnected();
    room.listen();
}

void MeetingState::markRoomConnected() {
    connecting = false;
    stateUpdated();
}

QCoro::Task<void> MeetingState::handleRoomSignal(QString text, std::function<void(const QString&)> write) {
    return signalling_.handle(std::move(text), std::move(write));
}

void MeetingState::sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate) {
    try {
        signalling_.sendIceCandidate(memberId, candidate,
                                     [this](const QString& frame) { room.write(frame); });
    } catch (...) {
        reportMeetingError(QStringLiteral("riwl:") + errorText(std::current_exception()));
    }
}

QCoro::Task<void> MeetingState::onPeerTrack(QString memberId, webrtc::TrackEvent event) {
    return mesh.onPeerTrack(std::move(memberId), std::move(event));
}

void MeetingState::onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection) {
    mesh.onPeerIceState(memberId, connection);
}

void MeetingState::selectMainVideo(const QString& key) {
    if (!mesh.thumbnailRenderers.contains(key))
        return;
    // Cleared before the switch, because the mesh emits changed inside selectMainVideo and the
    // view then reads fitOverride.
    fitOverride.reset();
    mesh.selectMainVideo(key);
}

void MeetingState::reportMeetingError(const QString& text) {
    if (ending)
        return;
    // Set now rather than when the dialog opens, so that errors arriving before the next frame are
    // dropped.
    ending = true;
    QPointer<MeetingState> self(this);
    runAfterFrame([self, text] {
        if (self)
            self->closeMeetingAfterError(text);
    });
}

QCoro::Task<void> MeetingState::closeMeetingAfterError(QString text) {
    QPointer<MeetingState> self(this);
    if (hooks_.showError) {
        co_await hooks_.showError(text);
    } else {
        QWidget* host = context ? context.data() : defaultDialogHost();
        co_await showErrorDialog(host, text);
    }
    if (!self)
        co_return;
    // The sheet closes before the page. Through the navigator each popWith takes one of them, so
    // an open sheet means two pops.
    if (chatSheetOpen) {
        if (hooks_.closeChatSheet)
            hooks_.closeChatSheet();
        else if (Navigator* navigator = Navigator::of(context))
            navigator->popWith();
    }
    if (hooks_.closePage)
        hooks_.closePage();
    else if (Navigator* navigator = Navigator::of(context))
        navigator->popWith();
}

QCoro::Task<void> MeetingState::meetingTeardown() {
    QPointer<MeetingState> self(this);
    // From here on frame handlers and peer events stop where they are: no new peer, video or signal.
    mesh.stop();
    room.stop();
    keepAwake().disable();
    co_await room.close();
    if (!self)
        co_return;
    co_await mesh.release();
    if (!self)
        co_return;
    stateUpdated();
    // Comes after the final changed, when the mesh has let go of its peers, renderers and local
    // stream.
    emit tornDown();
}

} // namespace vesk
