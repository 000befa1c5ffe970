/*
 * Plays remote audio through one shared GStreamer pipeline. acquire returns the running output or
 * starts one; addInput then links an appsrc bin to the mixer, and addEchoProbe links a probe bin
 * to the tee behind it, while the pipeline plays. Each handle holds a shared pointer to the
 * output, so the pipeline outlives its branches, and takes its own branch off when destroyed. The
 * output's mutex covers adding and removing branches; an input's mutex is taken before it.
 */
#include "audio_output.h"

#include "gst_support.h"

#include <gst/app/gstappsrc.h>

#include <QDebug>

namespace vesk::rtc {

namespace {

std::mutex sharedMutex;
std::weak_ptr<AudioOutput> shared;

// Runs on the thread that posts the message. Nothing here reads the bus, so messages are dropped
// at once instead of piling up, and with GST_BUS_DROP the handler itself must release the message.
GstBusSyncReply logOutputMessage(GstBus*, GstMessage* message, gpointer) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        qWarning().noquote() << "Audio playback failed:" << messageErrorText(message);
    gst_message_unref(message);
    return GST_BUS_DROP;
}

} // namespace

// The lock is held until the new output is stored, so two first callers cannot start two
// pipelines. silent counts only for the call that starts one. If start throws, nothing is stored
// and the next call tries again.
std::shared_ptr<AudioOutput> AudioOutput::acquire(bool silent) {
    std::lock_guard lock(sharedMutex);
    if (auto output = shared.lock())
        return output;
    std::shared_ptr<AudioOutput> output(new AudioOutput);
    output->start(silent);
    shared = output;
    return output;
}

void AudioOutput::start(bool silent) {
    if (GstElementFactory* probe = gst_element_factory_find("webrtcechoprobe")) {
        probes_ = true;
        gst_object_unref(probe);
    }
    // A silent live source keeps the mix running, and the probes fed, while nobody else speaks.
    const QString description =
        QStringLiteral(
            "audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! %1 ! audiomixer name=mix ! "
            "%1 ! tee name=out allow-not-linked=true ! queue max-size-time=200000000 ! %2")
            .arg(QLatin1String(kMixCaps),
                 silent ? QStringLiteral("fakesink sync=true") : QStringLiteral("autoaudiosink"));
    // 480 samples at 48000 Hz make each silent buffer 10 ms long, and 200000000 ns let the speaker
    // queue hold at most 200 ms.
    pipeline_ = parsePipeline(description);
    trackObjects(pipeline_);
    mixer_ = childByName(pipeline_, "mix");
    tee_ = childByName(pipeline_, "out");
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, logOutputMessage, nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

std::unique_ptr<AudioOutput::EchoProbe> AudioOutput::addEchoProbe() {
    std::lock_guard lock(mutex_);
    if (!probes_)
        return nullptr;
    auto probe = std::unique_ptr<EchoProbe>(new EchoProbe);
    probe->output_ = shared_from_this();
    probe->name_ = QStringLiteral("vesk-echo-probe-%1").arg(++lastProbe_);
    // A probe that falls behind loses its oldest buffers rather than holding up the tee, and with
    // it the speakers.
    probe->bin_ =
        parseBin(QStringLiteral("queue max-size-time=200000000 leaky=downstream ! webrtcechoprobe name=%1 ! "
                                "fakesink sync=false async=false")
                     .arg(probe->name_));
    gst_bin_add(GST_BIN(pipeline_), probe->bin_);
    probe->teePad_ = gst_element_request_pad_simple(tee_, "src_%u");
    GstPad* sink = gst_element_get_static_pad(probe->bin_, "sink");
    gst_pad_link(probe->teePad_, sink);
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(probe->bin_);
    return probe;
}

AudioOutput::EchoProbe::~EchoProbe() {
    if (output_)
        output_->removeBranch(bin_, teePad_);
}

void AudioOutput::removeBranch(GstElement* bin, GstPad* teePad) {
    std::lock_guard lock(mutex_);
    // The locked state keeps the pipeline from starting the bin again before gst_bin_remove drops
    // it.
    gst_element_set_locked_state(bin, TRUE);
    gst_element_set_state(bin, GST_STATE_NULL);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    gst_pad_unlink(teePad, sink);
    gst_object_unref(sink);
    gst_element_release_request_pad(tee_, teePad);
    gst_object_unref(teePad);
    gst_bin_remove(GST_BIN(pipeline_), bin);
}

// mixer_ and tee_ are references of their own, from childByName. No branch is left by now, since
// inputs and probes hold the output. pipeline_ is null if building it failed, which
// releasePipeline accepts.
AudioOutput::~AudioOutput() {
    if (mixer_)
        gst_object_unref(mixer_);
    if (tee_)
        gst_object_unref(tee_);
    releasePipeline(pipeline_);
}

std::unique_ptr<AudioOutput::Input> AudioOutput::addInput() {
    std::lock_guard lock(mutex_);
    auto input = std::make_unique<Input>();
    input->output_ = shared_from_this();
    input->bin_ = parseBin(QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true "
                                          "max-buffers=50 leaky-type=downstream caps=%1 ! queue")
                               .arg(QLatin1String(kMixCaps)));
    input->appsrc_ = childByName(input->bin_, "in");
    gst_bin_add(GST_BIN(pipeline_), input->bin_);
    input->mixerPad_ = gst_element_request_pad_simple(mixer_, "sink_%u");
    GstPad* source = gst_element_get_static_pad(input->bin_, "src");
    gst_pad_link(source, input->mixerPad_);
    gst_object_unref(source);
    gst_element_sync_state_with_parent(input->bin_);
    return input;
}

void AudioOutput::removeInput(Input& input) {
    std::lock_guard lock(mutex_);
    gst_element_set_locked_state(input.bin_, TRUE);
    gst_element_set_state(input.bin_, GST_STATE_NULL);
    GstPad* source = gst_element_get_static_pad(input.bin_, "src");
    gst_pad_unlink(source, input.mixerPad_);
    gst_object_unref(source);
    gst_element_release_request_pad(mixer_, input.mixerPad_);
    gst_object_unref(input.mixerPad_);
    // Cleared as well as released, because push takes a null appsrc_ to mean a removed input.
    gst_object_unref(std::exchange(input.appsrc_, nullptr));
    gst_bin_remove(GST_BIN(pipeline_), input.bin_);
}

AudioOutput::Input::~Input() {
    std::lock_guard lock(mutex_);
    if (output_)
        output_->removeInput(*this);
}

void AudioOutput::Input::push(GstSample* sample) {
    std::lock_guard lock(mutex_);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer || !appsrc_)
        return;
    // The copy has header fields of its own, so clearing its times leaves the caller's sample
    // alone. Without times, do-timestamp stamps the buffer on this pipeline's clock as it arrives.
    // The appsrc takes over the copy.
    GstBuffer* copy = gst_buffer_copy(buffer);
    GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), copy);
}

} // namespace vesk::rtc
