// The meeting's switch between the camera and a shared screen or window, the fit of the main
// video and leaving.
#include "meeting_media.h"
#include "meeting_state.h"

#include "core/failure.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

namespace vesk {

namespace {

// How often a shared window is looked at; its capture ends on its own when the window closes.
constexpr int kShareWatchIntervalMs = 500;

// A missing track counts as ended, so the result of value(0) on an empty list can be passed as it
// is.
bool isLive(const webrtc::TrackPtr& track) {
    return track && !track->ended();
}

} // namespace

void MeetingState::cycleMainVideoFit() {
    if (!fitOverride) {
        const QSize size = mesh.mainRenderer ? mesh.mainRenderer->videoSize() : QSize();
        // The first call starts from the video's shape: 640x480 gives Contain, 480x640 gives
        // Cover. Without a renderer QSize() is -1 by -1, which passes the comparison and gives
        // Cover. Later calls just alternate.
        fitOverride = size.height() >= size.width() ? VideoFit::Cover : VideoFit::Contain;
    } else {
        fitOverride = *fitOverride == VideoFit::Cover ? VideoFit::Contain : VideoFit::Cover;
    }
    stateUpdated();
}

void MeetingState::leaveMeeting() {
    // Set before the page closes, so that a switch still waiting for the picker or a device gives
    // up when it resumes.
    ending = true;
    if (hooks_.closePage)
        hooks_.closePage();
    else if (Navigator* navigator = Navigator::of(context))
        navigator->popWith();
}

QCoro::Task<void> MeetingState::switchCameraOrScreen() {
    if (switching || ending)
        co_return;
    // The object can be destroyed during a co_await; self then turns null and no member may be
    // touched.
    QPointer<MeetingState> self(this);
    switching = true;
    QString failure;
    try {
        co_await toggleScreenShareDesktop();
    } catch (...) {
        // co_await is not allowed inside a catch block, so the text is carried out and shown
        // below.
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    // Released before the error is shown, so an open dialog does not block the next switch.
    switching = false;
    stateUpdated();
    if (!failure.isEmpty())
        co_await showSwitchError(failure);
}

QCoro::Task<void> MeetingState::toggleScreenShareDesktop() {
    QPointer<MeetingState> self(this);
    // facingMode tells what is being sent: "user" is the camera, "environment" the shared screen
    // or window.
    const bool toShare = facingMode == u"user";
    std::optional<QString> sourceId;
    if (toShare) {
        if (!hooks_.pickShareSource)
            throw Failure(QStringLiteral("Screen sharing is not available here"));
        sourceId = co_await hooks_.pickShareSource();
        // The picker closed without a choice: the camera goes on as it was.
        if (!self || !sourceId || ending)
            co_return;
    }
    webrtc::StreamPtr stream = co_await takeLocalMedia(sourceId);
    if (!self || ending || mesh.stopped()) {
        // This video was opened for a switch that no longer happens and nobody takes it over, so
        // it is stopped here.
        for (const webrtc::TrackPtr& track : stream->getVideoTracks())
            track->stop();
        co_return;
    }
    // Changed only with the new media in hand: when takeLocalMedia throws, the mode still matches
    // the stream being sent.
    facingMode = toShare ? QStringLiteral("environment") : QStringLiteral("user");
    stateUpdated();
    co_await mesh.replaceLocalStream(stream);
    if (self && toShare)
        watchSharedSource();
}

QCoro::Task<webrtc::StreamPtr> MeetingState::takeLocalMedia(std::optional<QString> displaySourceId) {
    QPointer<MeetingState> self(this);
    webrtc::WebRtc& rtc = meetingWebRtc();
    // The microphone keeps flowing: the one sent now goes on with the new video.
    webrtc::TrackPtr microphone =
        mesh.localStream ? mesh.localStream->getAudioTracks().value(0) : webrtc::TrackPtr();
    if (!isLive(microphone))
        microphone = nullptr;

    webrtc::StreamPtr taken;
    webrtc::MediaConstraints constraints;
    if (displaySourceId) {
        webrtc::VideoConstraints video;
        video.exactDeviceId = *displaySourceId;
        constraints.video = video;
        taken = co_await rtc.getDisplayMedia(constraints);
    } else {
        constraints.video = meetingVideoConstraints(QStringLiteral("user"));
        // Audio is requested along with the camera only when no live microphone can be carried
        // over.
        if (!microphone)
            constraints.audio = meetingAudioConstraints();
        taken = co_await rtc.getUserMedia(constraints);
    }
    const auto drop = [&taken] {
        if (taken)
            taken->dispose();
    };
    // The stream just taken belongs to the coroutine, so it can be disposed of even though the
    // object is gone.
    if (!self) {
        drop();
        throw Failure(QStringLiteral("The meeting page is closed"));
    }
    const webrtc::TrackPtr video = taken->getVideoTracks().value(0);
    if (!video) {
        drop();
        throw Failure(QStringLiteral("cannot find video source"));
    }
    if (!microphone) {
        microphone = taken->getAudioTracks().value(0);
        if (!microphone && displaySourceId) {
            // The display request set no audio constraints, so the microphone gets a request of
            // its own; if that fails, the capture already taken is released.
            webrtc::MediaConstraints audioOnly;
            audioOnly.audio = meetingAudioConstraints();
            webrtc::StreamPtr audio;
            try {
                audio = co_await rtc.getUserMedia(audioOnly);
            } catch (...) {
                drop();
                throw;
            }
            microphone = audio->getAudioTracks().value(0);
        }
        if (!microphone) {
            drop();
            throw Failure(QStringLiteral("cannot find audio source"));
        }
    }
    // The result pairs one video with one audio track, whichever requests they came from.
    auto stream = std::make_shared<webrtc::MediaStream>();
    stream->addTrack(video);
    stream->addTrack(microphone);
    co_return stream;
}

QCoro::Task<void> MeetingState::showSwitchError(QString text) {
    if (hooks_.showError)
        co_await hooks_.showError(text);
    else
        co_await showErrorDialog(context ? context.data() : defaultDialogHost(), text);
}

void MeetingState::watchSharedSource() {
    // The timer is made for the first share and reused by later ones.
    if (!shareWatch_) {
        shareWatch_ = new QTimer(this);
        shareWatch_->setInterval(kShareWatchIntervalMs);
        connect(shareWatch_, &QTimer::timeout, this, [this] {
            // Once the camera is back or the meeting ends, the next tick ends the watch.
            if (facingMode != u"environment" || ending || mesh.stopped()) {
                shareWatch_->stop();
                return;
            }
            const webrtc::TrackPtr video =
                mesh.localStream ? mesh.localStream->getVideoTracks().value(0) : webrtc::TrackPtr();
            // During a switch the tracks may be changing, so such a tick is passed over and the
            // timer goes on.
            if (!switching && !isLive(video)) {
                // Stopped first, so that one loss starts one return to the camera.
                shareWatch_->stop();
                onSharedSourceEnded();
            }
        });
    }
    shareWatch_->start();
}

QCoro::Task<void> MeetingState::onSharedSourceEnded() {
    // The shared window closed (or its capture failed): the camera comes back, and the user is
    // told why.
    QPointer<MeetingState> self(this);
    switching = true;
    QString failure;
    try {
        // The mode was "environment" when the watch fired, so this takes the camera without
        // opening the picker. If takeLocalMedia throws, the mode stays, and the next switch tries
        // the camera again.
        co_await toggleScreenShareDesktop();
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self)
        co_return;
    switching = false;
    stateUpdated();
    QString text = QStringLiteral("The shared screen or window is gone");
    if (!failure.isEmpty())
        text += QStringLiteral("; the camera cannot start: ") + failure;
    co_await showSwitchError(text);
}

} // namespace vesk
