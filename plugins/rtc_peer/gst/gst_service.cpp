// The WebRTC service over GStreamer, made by the plugin when a meeting first needs it.
#include "audio_output.h"
#include "capture_sources.h"
#include "gst_support.h"
#include "local_media.h"
#include "peer_connection.h"
#include "video_renderer.h"
#include "x11_guard.h"

namespace vesk::rtc {

namespace {

using namespace vesk::webrtc;

// Turns each request into a CaptureSpec and has LocalTrack start it. The test setting is read from
// the environment on each call; only the count of test pictures lasts from one call to the next.
class RtcPeerService final : public WebRtc {
public:
    // The first call also starts GStreamer, since preparePeerConnections runs ensureGstreamer
    // before it returns and throws if something is missing. A request for neither video nor audio
    // gives an empty stream.
    QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) override {
        // A meeting starts with its camera: what its connections need loads meanwhile.
        preparePeerConnections();
        const TestMediaSetting test = TestMediaSetting::fromEnvironment();
        auto stream = std::make_shared<MediaStream>();
        if (constraints.video) {
            const FrameRateRange rates =
                frameRates(constraints.video->minFrameRate, constraints.video->maxFrameRate);
            CaptureSpec capture;
            capture.kind = QStringLiteral("video");
            capture.label = test.enabled ? QStringLiteral("test camera") : QStringLiteral("camera");
            // The counter moves only when a test picture is taken: with "red,green", successive
            // captures get red, green, red.
            capture.source =
                test.enabled ? testVideoSource(test.pattern(videoCaptures_++), rates) : cameraSource(rates);
            stream->addTrack(co_await LocalTrack::start(std::move(capture)));
        }
        if (constraints.audio) {
            CaptureSpec capture;
            capture.kind = QStringLiteral("audio");
            capture.label = test.enabled ? QStringLiteral("test microphone") : QStringLiteral("microphone");
            capture.source = test.enabled ? testAudioSource() : microphoneSource();
            capture.audio = *constraints.audio;
            // autoaudiosrc answers a missing device with a warning and a fake source, so a warning
            // from the real microphone has to count as a failure.
            capture.warningIsFailure = !test.enabled;
            // The pointer from acquire lasts only for this statement; the probe keeps the output
            // running. Without the probe element the result is null, and an output that nobody
            // else holds stops again.
            if (constraints.audio->echoCancellation)
                capture.echoProbe = AudioOutput::acquire(test.enabled)->addEchoProbe();
            // The camera may be running by now. The caller never gets the stream if the microphone
            // fails, so it is disposed here before the error goes on.
            try {
                stream->addTrack(co_await LocalTrack::start(std::move(capture)));
            } catch (...) {
                stream->dispose();
                throw;
            }
        }
        co_return stream;
    }

    QCoro::Task<StreamPtr> getDisplayMedia(MediaConstraints constraints) override {
        ensureGstreamer();
        if (!constraints.video)
            fail(QStringLiteral("Display capture needs video"));
        if (constraints.audio)
            fail(QStringLiteral("Display capture has no audio; take the microphone separately"));
        const QString id = constraints.video->exactDeviceId;
        const auto source =
            displaySource(id, frameRates(constraints.video->minFrameRate, constraints.video->maxFrameRate));
        if (!source)
            fail(QStringLiteral("Unknown capture source: %1").arg(id));
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            fail(QStringLiteral("There is no X display to capture"));
        // Xlib's default handler ends the process on a protocol error, and a shared window can
        // close at any moment, so the guard goes in before the window is looked up or captured.
        installX11ErrorGuard();
        CaptureSpec capture;
        capture.kind = QStringLiteral("video");
        capture.label = source->window ? QStringLiteral("window capture") : QStringLiteral("screen capture");
        capture.source = source->description;
        if (const quint32 window = source->window) {
            // ximagesrc captures a window that is not there as an empty picture, without an error.
            if (!x11WindowExists(window))
                fail(QStringLiteral("The window to share is gone"));
            // Holds the window id by value, because the check is used after this call's locals are
            // gone. A screen capture gets no such check.
            capture.sourceAlive = [window] { return x11WindowExists(window); };
        }
        auto stream = std::make_shared<MediaStream>();
        stream->addTrack(co_await LocalTrack::start(std::move(capture)));
        co_return stream;
    }

    QCoro::Task<PeerConnectionPtr> createPeerConnection(RtcConfiguration configuration) override {
        co_return PeerConnectionImpl::create(configuration, TestMediaSetting::fromEnvironment().enabled);
    }

    std::shared_ptr<VideoRenderer> createVideoRenderer() override { return std::make_shared<RendererImpl>(); }

    // The count covers the whole process, so elements of the playback pipeline are included.
    int liveMediaObjects() const override { return liveObjects(); }

private:
    int videoCaptures_ = 0;
};

} // namespace

} // namespace vesk::rtc

// On a worker thread, before the first meeting: GStreamer starts, and one of each element that
// captures, encodes and connects is made, which loads its plugin and sets up its class.
extern "C" __attribute__((visibility("default"))) void VeskRtcPrepare() {
    try {
        // Must come first: it initialises GStreamer, which the factories below need. It also
        // leaves its own batch of elements to the thread pool, so both batches can load side by
        // side. In this loop an element that is not installed gives null and is skipped.
        vesk::rtc::preparePeerConnections();
        for (const char* name :
             {"videotestsrc", "audiotestsrc", "videoconvert", "videoscale", "audioconvert", "audioresample",
              "tee", "queue", "valve", "appsink", "appsrc", "vp8enc", "opusenc", "webrtcdsp", "ximagesrc"}) {
            if (GstElement* element = gst_element_factory_make(name, nullptr))
                gst_object_unref(gst_object_ref_sink(element));
        }
    } catch (...) {
        // The first meeting reports what is missing.
    }
}

// C linkage gives the function a plain name to look up at run time. The caller owns the new
// object, whose count of test pictures starts at 0.
extern "C" __attribute__((visibility("default"))) vesk::webrtc::WebRtc* VeskRtcCreateGstService() {
    return new vesk::rtc::RtcPeerService;
}
