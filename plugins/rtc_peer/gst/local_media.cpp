#include "local_media.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace vesk::rtc {

namespace {

QString sampleFormat(int sampleSize) {
    switch (sampleSize) {
    case 8:
        return QStringLiteral("U8");
    case 32:
        return QStringLiteral("S32LE");
    default:
        return QStringLiteral("S16LE");
    }
}

bool hasElement(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (factory)
        gst_object_unref(factory);
    return factory != nullptr;
}

} // namespace

LocalTrack::LocalTrack(CaptureSpec capture)
    : capture_(std::move(capture)), id_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      frames_(std::make_shared<FrameFeed>()) {}

LocalTrack::~LocalTrack() {
    stop();
}

QString LocalTrack::encodedCaps() const {
    return capture_.kind == u"video" ? QStringLiteral("video/x-vp8") : QStringLiteral("audio/x-opus");
}

void LocalTrack::build() {
    QString description;
    if (capture_.kind == u"video") {
        // The preview and the encoder each take the newest frame and drop what they cannot keep
        // up with, so a slow consumer never holds the capture back. The sinks do not preroll: the
        // encoder's gets nothing while no peer is sent to, and would hold the pipeline paused.
        description =
            capture_.source +
            QStringLiteral(
                " ! tee name=t "
                "t. ! queue leaky=downstream max-size-buffers=1 ! videoconvert ! video/x-raw,format=BGRx ! "
                "appsink name=preview sync=false async=false max-buffers=1 drop=true "
                "t. ! queue leaky=downstream max-size-buffers=2 ! valve name=gate drop=true ! videoconvert ! "
                "video/x-raw,format=I420 ! vp8enc deadline=1 cpu-used=4 end-usage=cbr target-bitrate=1200000 "
                "keyframe-max-dist=60 lag-in-frames=0 threads=2 ! appsink name=encoded sync=false "
                "async=false");
    } else {
        const webrtc::AudioConstraints& audio = capture_.audio;
        const int channels = std::clamp(audio.channelCount, 1, 2);
        QString processing;
        const bool cancelEcho = audio.echoCancellation && capture_.echoProbe;
        if ((cancelEcho || audio.noiseSuppression || audio.autoGainControl) && hasElement("webrtcdsp")) {
            processing =
                QStringLiteral("webrtcdsp echo-cancel=%1 noise-suppression=%2 gain-control=%3 "
                               "delay-agnostic=true%4 ! ")
                    .arg(cancelEcho ? u"true" : u"false", audio.noiseSuppression ? u"true" : u"false",
                         audio.autoGainControl ? u"true" : u"false",
                         cancelEcho ? QStringLiteral(" probe=") + capture_.echoProbe->name() : QString());
        }
        // Captured as asked, then brought to the 48 kHz that the echo canceller and Opus work at.
        description =
            capture_.source + QStringLiteral(" ! audioconvert ! audioresample ! "
                                          "audio/x-raw,format=%1,rate=%2,channels=%3 ! audioconvert ! "
                                          "audioresample ! audio/x-raw,format=S16LE,rate=48000,"
                                          "channels=%3,layout=interleaved ! %4tee name=t ! queue ! "
                                          "valve name=gate drop=true ! opusenc audio-type=voice "
                                          "bitrate=32000 frame-size=20 inband-fec=true ! "
                                          "appsink name=encoded sync=false async=false")
                               .arg(sampleFormat(audio.sampleSize))
                               .arg(std::clamp(audio.sampleRate, 8000, 192000))
                               .arg(channels)
                               .arg(processing);
    }
    pipeline_ = parsePipeline(description);
    trackObjects(pipeline_);

    const auto self = shared_from_this();
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, onBusMessage, weakBox(self),
                             [](gpointer data) { freeWeakBox<LocalTrack>(data, nullptr); });
    gst_object_unref(bus);

    GstRef<GstElement> tee(childByName(pipeline_, "t"));
    GstPad* teeSink = gst_element_get_static_pad(tee.get(), "sink");
    gst_pad_add_probe(teeSink, GST_PAD_PROBE_TYPE_BUFFER, onFirstBuffer, weakBox(self),
                      [](gpointer data) { freeWeakBox<LocalTrack>(data, nullptr); });
    gst_object_unref(teeSink);

    GstAppSinkCallbacks callbacks{};
    if (capture_.kind == u"video") {
        GstRef<GstElement> preview(childByName(pipeline_, "preview"));
        callbacks.new_sample = onPreviewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(preview.get()), &callbacks, weakBox(self),
                                   [](gpointer data) { freeWeakBox<LocalTrack>(data, nullptr); });
    }
    GstRef<GstElement> gate(childByName(pipeline_, "gate"));
    GstRef<GstElement> encoded(childByName(pipeline_, "encoded"));
    encoded_ = std::make_unique<EncodedFeed>(gate.get(), encoded.get(), capture_.kind == u"video");
    callbacks = GstAppSinkCallbacks{};
    callbacks.new_sample = onEncodedSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(encoded.get()), &callbacks, weakBox(self),
                               [](gpointer data) { freeWeakBox<LocalTrack>(data, nullptr); });
}

QCoro::Task<std::shared_ptr<LocalTrack>> LocalTrack::start(CaptureSpec capture) {
    ensureGstreamer();
    auto track = std::make_shared<LocalTrack>(std::move(capture));
    try {
        track->build();
    } catch (...) {
        track->stop();
        throw;
    }
    if (gst_element_set_state(track->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        track->started_.completeWithError(QStringLiteral("The %1 cannot start").arg(track->capture_.label));
    track->started_.expireAfter(10000,
                                QStringLiteral("The %1 did not start within 10 s").arg(track->capture_.label));
    Completion::Awaiter started = track->started_.awaiter();
    try {
        co_await started;
    } catch (...) {
        track->stop();
        throw;
    }
    if (track->capture_.sourceAlive)
        track->watchSource();
    co_return track;
}

void LocalTrack::watchSource() {
    std::weak_ptr<LocalTrack> weak = weak_from_this();
    QTimer::singleShot(1000, QCoreApplication::instance(), [weak] {
        const auto self = weak.lock();
        if (!self || self->ended())
            return;
        if (self->capture_.sourceAlive())
            self->watchSource();
        else
            self->stop();
    });
}

void LocalTrack::stop() {
    ended_.store(true);
    GstElement* pipeline = nullptr;
    {
        std::lock_guard lock(mutex_);
        pipeline = std::exchange(pipeline_, nullptr);
    }
    if (!pipeline)
        return;
    frames_->close();
    if (encoded_)
        encoded_->close();
    // The echo canceller lets go of its probe when its pipeline stops.
    releasePipeline(pipeline, [probe = std::move(capture_.echoProbe)] {});
}

GstBusSyncReply LocalTrack::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Nothing watches the bus: every message is handled here and dropped.
    const auto drop = qScopeGuard([message] { gst_message_unref(message); });
    const auto self = unbox<LocalTrack>(data);
    if (!self)
        return GST_BUS_DROP;
    const auto type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR) {
        self->started_.completeWithError(
            QStringLiteral("The %1 cannot start: %2").arg(self->capture_.label, messageErrorText(message)));
        self->ended_.store(true);
    } else if (type == GST_MESSAGE_WARNING && self->capture_.warningIsFailure) {
        self->started_.completeWithError(
            QStringLiteral("The %1 cannot start: %2").arg(self->capture_.label, messageErrorText(message)));
    } else if (type == GST_MESSAGE_EOS) {
        self->ended_.store(true);
    }
    return GST_BUS_DROP;
}

GstPadProbeReturn LocalTrack::onFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    if (const auto self = unbox<LocalTrack>(data))
        self->started_.complete();
    return GST_PAD_PROBE_REMOVE;
}

GstFlowReturn LocalTrack::onPreviewSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    if (const auto self = unbox<LocalTrack>(data); self && self->frames_->wanted())
        self->frames_->push(imageFromSample(sample));
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstFlowReturn LocalTrack::onEncodedSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    if (const auto self = unbox<LocalTrack>(data); self && self->encoded_)
        self->encoded_->push(sample);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace vesk::rtc
