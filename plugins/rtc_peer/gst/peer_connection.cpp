// GIO (under libnice) names a field "signals", which Qt defines as a keyword: it comes first.
#include <nice/agent.h>

#include "peer_connection.h"

#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTimer>
#include <QUuid>

namespace vesk::rtc {

namespace {

// How long gathering may run without a single relay candidate before the connection reports it.
constexpr int kRelayGatheringLimitMs = 10000;
// How long candidates may trail the end of gathering.
constexpr int kLateCandidateGraceMs = 2000;
// What the receiving jitter buffers hold back. webrtcbin's 200 ms would delay every first picture
// by as much; the renderers draw frames as they come (no clock sync), so a short buffer that
// still puts reordered packets back in order is enough.
constexpr int kJitterLatencyMs = 50;

using webrtc::IceConnectionState;

IceConnectionState iceState(GstWebRTCICEConnectionState state) {
    switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
        return IceConnectionState::New;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
        return IceConnectionState::Checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
        return IceConnectionState::Connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
        return IceConnectionState::Completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
        return IceConnectionState::Failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
        return IceConnectionState::Disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
        return IceConnectionState::Closed;
    }
    return IceConnectionState::New;
}

GstSDPMessage* parseSdp(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()),
                                     sdp) != GST_SDP_OK ||
        gst_sdp_message_medias_len(sdp) == 0) {
        gst_sdp_message_free(sdp);
        fail(QStringLiteral("The session description cannot be read"));
    }
    return sdp;
}

QStringList mediaIds(const GstSDPMessage* sdp) {
    QStringList mids;
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const char* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(sdp, i), "mid");
        mids << QString::fromUtf8(mid ? mid : "");
    }
    return mids;
}

GstWebRTCSDPType sdpType(const QString& type) {
    if (type == u"offer")
        return GST_WEBRTC_SDP_TYPE_OFFER;
    if (type == u"answer")
        return GST_WEBRTC_SDP_TYPE_ANSWER;
    if (type == u"pranswer")
        return GST_WEBRTC_SDP_TYPE_PRANSWER;
    fail(QStringLiteral("Unknown session description type: %1").arg(type));
}

GstPadProbeReturn onUpstreamEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && gst_video_event_is_force_key_unit(event)) {
        if (const auto sender = unbox<SenderImpl>(data))
            sender->requestKeyframe();
        return GST_PAD_PROBE_DROP;
    }
    return GST_PAD_PROBE_OK;
}

// The libnice agent inside webrtcbin (a new reference), or null.
NiceAgent* niceAgent(GstElement* webrtc) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return nullptr;
    GObject* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    g_object_unref(ice);
    return agent ? NICE_AGENT(agent) : nullptr;
}

void onAgentClosed(GObject*, GAsyncResult*, gpointer data) {
    std::unique_ptr<Completion> released(static_cast<Completion*>(data));
    released->complete();
}

void setIfPresent(GstElement* element, const char* property, gboolean value) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), property))
        g_object_set(element, property, value, nullptr);
}

} // namespace

RemoteTrack::RemoteTrack(QString kind, QString id)
    : kind_(std::move(kind)), id_(std::move(id)), frames_(std::make_shared<FrameFeed>()) {}

void RemoteTrack::stop() {
    ended_.store(true);
    frames_->close();
    std::unique_ptr<AudioOutput::Input> input;
    {
        std::lock_guard lock(mutex_);
        input = std::move(audioInput_);
    }
}

void RemoteTrack::setAudioInput(std::unique_ptr<AudioOutput::Input> input) {
    std::lock_guard lock(mutex_);
    if (!ended_.load())
        audioInput_ = std::move(input);
}

GstFlowReturn RemoteTrack::onSample(GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    if (const auto self = unbox<RemoteTrack>(data); self && !self->ended_.load()) {
        self->received_.fetch_add(1);
        if (self->kind_ == u"video") {
            if (self->frames_->wanted())
                self->frames_->push(imageFromSample(sample));
        } else {
            std::lock_guard lock(self->mutex_);
            if (self->audioInput_)
                self->audioInput_->push(sample);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

SenderImpl::SenderImpl(QString kind, GstElement* appsrc)
    : kind_(std::move(kind)), appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}

SenderImpl::~SenderImpl() {
    setTrack(nullptr);
    gst_object_unref(appsrc_);
}

webrtc::TrackPtr SenderImpl::track() const {
    std::lock_guard lock(mutex_);
    return track_;
}

QCoro::Task<void> SenderImpl::replaceTrack(webrtc::TrackPtr track) {
    setTrack(std::move(track));
    co_return;
}

void SenderImpl::setTrack(webrtc::TrackPtr track) {
    std::shared_ptr<LocalTrack> local;
    if (track) {
        local = std::dynamic_pointer_cast<LocalTrack>(track);
        if (!local)
            fail(QStringLiteral("Only local tracks can be sent"));
        if (local->kind() != kind_)
            fail(QStringLiteral("A %1 sender cannot send a %2 track").arg(kind_, local->kind()));
    }
    std::lock_guard lock(mutex_);
    if (local_ && output_)
        local_->encodedFeed().detach(output_);
    output_ = 0;
    local_ = std::move(local);
    track_ = std::move(track);
    if (local_)
        output_ = local_->encodedFeed().attach(appsrc_);
}

void SenderImpl::requestKeyframe() {
    std::lock_guard lock(mutex_);
    if (local_)
        local_->encodedFeed().requestKeyframe();
}

std::shared_ptr<PeerConnectionImpl> PeerConnectionImpl::create(const webrtc::RtcConfiguration& configuration,
                                                               bool silentAudio) {
    ensureGstreamer();
    const WebRtcBinIce ice = webrtcBinIce(configuration);
    auto connection = std::make_shared<PeerConnectionImpl>();
    connection->silentAudio_ = silentAudio;
    connection->pipeline_ = gst_pipeline_new(nullptr);
    connection->webrtc_ = makeElement("webrtcbin", "webrtc");
    gst_object_ref_sink(connection->webrtc_);
    gst_bin_add(GST_BIN(connection->pipeline_), connection->webrtc_);
    trackObjects(connection->pipeline_);
    connection->configure(ice);
    if (gst_element_set_state(connection->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail(QStringLiteral("The peer connection cannot start"));
    return connection;
}

void PeerConnectionImpl::configure(const WebRtcBinIce& ice) {
    relayOnly_ = ice.relayOnly;
    relayNames_ = ice.turnAddresses.join(QStringLiteral(", "));

    if (NiceAgent* agent = niceAgent(webrtc_)) {
        // libnice announces itself over UPnP otherwise; and only keepalives that want an answer
        // notice a participant that went away, turning the connection failed.
        g_object_set(agent, "upnp", FALSE, "keepalive-conncheck", TRUE, nullptr);
        g_object_unref(agent);
    }
    GObject* iceObject = nullptr;
    g_object_get(webrtc_, "ice-agent", &iceObject, nullptr);
    if (iceObject) {
        if (ice.loopbackServer) {
            // The agent skips loopback interfaces, so a relay on this machine would be unreachable.
            gboolean added = FALSE;
            g_signal_emit_by_name(iceObject, "add-local-ip-address", "127.0.0.1", &added);
        }
        g_object_unref(iceObject);
    }
    if (!ice.stunServer.isEmpty())
        g_object_set(webrtc_, "stun-server", ice.stunServer.toUtf8().constData(), nullptr);
    for (qsizetype i = 0; i < ice.turnServers.size(); ++i) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc_, "add-turn-server", ice.turnServers[i].toUtf8().constData(), &added);
        if (!added)
            fail(QStringLiteral("The TURN server %1 was refused").arg(ice.turnAddresses[i]));
    }
    gst_util_set_object_arg(G_OBJECT(webrtc_), "ice-transport-policy", ice.relayOnly ? "relay" : "all");
    gst_util_set_object_arg(G_OBJECT(webrtc_), "bundle-policy", "max-bundle");
    g_object_set(webrtc_, "latency", guint(kJitterLatencyMs), nullptr);

    const auto self = shared_from_this();
    connectWeak(webrtc_, "on-ice-candidate", gstIceCandidate, self);
    connectWeak(webrtc_, "notify::ice-connection-state", gstIceConnectionState, self);
    connectWeak(webrtc_, "notify::ice-gathering-state", gstGatheringState, self);
    connectWeak(webrtc_, "pad-added", gstPadAdded, self);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, gstBusMessage, weakBox(self),
                             [](gpointer data) { freeWeakBox<PeerConnectionImpl>(data, nullptr); });
    gst_object_unref(bus);
}

PeerConnectionImpl::~PeerConnectionImpl() {
    senders_.clear();
    if (webrtc_)
        gst_object_unref(webrtc_);
    releasePipeline(pipeline_);
}

webrtc::SenderPtr PeerConnectionImpl::addTrack(webrtc::TrackPtr track, webrtc::StreamPtr) {
    if (closed_)
        fail(QStringLiteral("The peer connection is closed"));
    if (!track)
        fail(QStringLiteral("No track to add"));
    const QString kind = track->kind();
    const bool video = kind == u"video";
    GstElement* bin = parseBin(
        video ? QStringLiteral(
                    "appsrc name=src is-live=true format=time do-timestamp=true block=false max-buffers=60 "
                    "leaky-type=downstream caps=video/x-vp8 ! rtpvp8pay pt=96 picture-id-mode=15-bit "
                    "mtu=1200 ! capsfilter caps=application/x-rtp,media=video,encoding-name=VP8,payload=96,"
                    "clock-rate=90000")
              : QStringLiteral(
                    "appsrc name=src is-live=true format=time do-timestamp=true block=false max-buffers=60 "
                    "leaky-type=downstream caps=audio/x-opus ! rtpopuspay pt=97 mtu=1200 ! "
                    "capsfilter "
                    "caps=application/x-rtp,media=audio,encoding-name=OPUS,payload=97,clock-rate=48000"));
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstRef<GstElement> appsrc(childByName(bin, "src"));
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    GstPad* source = gst_element_get_static_pad(bin, "src");
    const GstPadLinkReturn linked = gst_pad_link(source, sink);
    gst_object_unref(source);
    if (linked != GST_PAD_LINK_OK) {
        gst_object_unref(sink);
        fail(QStringLiteral("The %1 track cannot be added to the peer connection").arg(kind));
    }
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
        gst_object_unref(transceiver);
    }
    gst_object_unref(sink);
    gst_element_sync_state_with_parent(bin);

    auto sender = std::make_shared<SenderImpl>(kind, appsrc.get());
    if (video) {
        GstPad* pad = gst_element_get_static_pad(appsrc.get(), "src");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, onUpstreamEvent, weakBox(sender),
                          [](gpointer data) { freeWeakBox<SenderImpl>(data, nullptr); });
        gst_object_unref(pad);
    }
    sender->setTrack(std::move(track));
    senders_.push_back(sender);
    return sender;
}

QCoro::Task<webrtc::SessionDescription> PeerConnectionImpl::create(const char* signal, const char* field,
                                                                   QString type) {
    if (closed_)
        fail(QStringLiteral("The peer connection is closed"));
    Completion done;
    GstPromise* promise = done.newPromise();
    g_signal_emit_by_name(webrtc_, signal, nullptr, promise);
    gst_promise_unref(promise);
    Completion::Awaiter waiter = done.awaiter();
    GstStructure* reply = co_await waiter;
    GstWebRTCSessionDescription* description = nullptr;
    if (reply) {
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        gst_structure_free(reply);
    }
    if (!description)
        fail(QStringLiteral("No %1 could be made").arg(type));
    gchar* text = gst_sdp_message_as_text(description->sdp);
    webrtc::SessionDescription result{QString::fromUtf8(text), type};
    g_free(text);
    gst_webrtc_session_description_free(description);
    co_return result;
}

QCoro::Task<webrtc::SessionDescription> PeerConnectionImpl::createOffer() {
    return create("create-offer", "offer", QStringLiteral("offer"));
}

QCoro::Task<webrtc::SessionDescription> PeerConnectionImpl::createAnswer() {
    return create("create-answer", "answer", QStringLiteral("answer"));
}

QCoro::Task<void> PeerConnectionImpl::setDescription(const char* signal,
                                                     const webrtc::SessionDescription& description) {
    if (closed_)
        fail(QStringLiteral("The peer connection is closed"));
    const GstWebRTCSDPType type = sdpType(description.type);
    GstSDPMessage* sdp = parseSdp(description.sdp);
    // Known before webrtcbin starts gathering, so that its first candidates name their media.
    (qstrcmp(signal, "set-local-description") == 0 ? localMids_ : remoteMids_) = mediaIds(sdp);
    GstWebRTCSessionDescription* gstDescription = gst_webrtc_session_description_new(type, sdp);
    Completion done;
    GstPromise* promise = done.newPromise();
    g_signal_emit_by_name(webrtc_, signal, gstDescription, promise);
    gst_promise_unref(promise);
    gst_webrtc_session_description_free(gstDescription);
    Completion::Awaiter waiter = done.awaiter();
    if (GstStructure* reply = co_await waiter)
        gst_structure_free(reply);
}

QCoro::Task<void> PeerConnectionImpl::setLocalDescription(webrtc::SessionDescription description) {
    co_await setDescription("set-local-description", description);
    if (relayOnly_ && !gatheringWatched_) {
        gatheringWatched_ = true;
        std::weak_ptr<PeerConnectionImpl> weak = weak_from_this();
        QTimer::singleShot(kRelayGatheringLimitMs, QCoreApplication::instance(), [weak] {
            if (const auto self = weak.lock())
                self->checkRelayCandidates();
        });
    }
}

QCoro::Task<void> PeerConnectionImpl::setRemoteDescription(webrtc::SessionDescription description) {
    return setDescription("set-remote-description", description);
}

QCoro::Task<void> PeerConnectionImpl::addIceCandidate(webrtc::IceCandidate candidate) {
    if (closed_)
        fail(QStringLiteral("The peer connection is closed"));
    if (!candidate.candidate || candidate.candidate->isEmpty())
        co_return;
    int mline = 0;
    if (candidate.sdpMLineIndex)
        mline = *candidate.sdpMLineIndex;
    else if (candidate.sdpMid && remoteMids_.contains(*candidate.sdpMid))
        mline = int(remoteMids_.indexOf(*candidate.sdpMid));
    if (mline < 0)
        fail(QStringLiteral("The candidate names no media line"));
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(mline),
                          candidate.candidate->toUtf8().constData());
}

QCoro::Task<void> PeerConnectionImpl::close() {
    if (closed_)
        co_return;
    closed_ = true;
    state_ = IceConnectionState::Closed;
    for (const auto& sender : senders_)
        sender->setTrack(nullptr);
    std::vector<std::shared_ptr<RemoteTrack>> remote;
    {
        std::lock_guard lock(remoteMutex_);
        remote = remoteTracks_;
    }
    for (const auto& track : remote)
        track->stop();
    if (webrtc_) {
        // TURN allocations are given back to the relay before the agent goes, not left to expire.
        if (NiceAgent* agent = niceAgent(webrtc_)) {
            Completion released;
            nice_agent_close_async(agent, onAgentClosed, new Completion(released));
            g_object_unref(agent);
            released.expireAfter(2000, QStringLiteral("The ICE agent did not close"));
            Completion::Awaiter waiter = released.awaiter();
            try {
                co_await waiter;
            } catch (const std::exception&) {
                // The pipeline stops all the same.
            }
        }
        gst_object_unref(std::exchange(webrtc_, nullptr));
    }
    co_await stopPipeline(std::exchange(pipeline_, nullptr));
}

QCoro::Task<void> PeerConnectionImpl::dispose() {
    co_await close();
    onIceCandidate = nullptr;
    onTrack = nullptr;
    onIceConnectionState = nullptr;
    onError = nullptr;
    senders_.clear();
    std::lock_guard lock(remoteMutex_);
    remoteTracks_.clear();
}

void PeerConnectionImpl::reportError(const QString& text) {
    if (!closed_ && onError)
        onError(text);
}

void PeerConnectionImpl::checkRelayCandidates() {
    if (closed_ || relayFailureReported_ || relayCandidates_.load() > 0)
        return;
    relayFailureReported_ = true;
    reportError(
        QStringLiteral("No relay candidate was gathered: the TURN server (%1) is unreachable or refused "
                       "the credentials")
            .arg(relayNames_));
}

void PeerConnectionImpl::gstIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    const auto self = unbox<PeerConnectionImpl>(data);
    if (!self || !candidate || !*candidate)
        return;
    const QString line = QString::fromUtf8(candidate);
    if (line.contains(QStringLiteral(" typ relay")))
        self->relayCandidates_.fetch_add(1);
    std::weak_ptr<PeerConnectionImpl> weak = self;
    postToUi([weak, mline, line] {
        const auto self = weak.lock();
        if (!self || self->closed_ || !self->onIceCandidate)
            return;
        webrtc::IceCandidate event{line, std::nullopt, int(mline)};
        if (mline < guint(self->localMids_.size()) && !self->localMids_[int(mline)].isEmpty())
            event.sdpMid = self->localMids_[int(mline)];
        self->onIceCandidate(event);
    });
}

void PeerConnectionImpl::gstIceConnectionState(GObject* webrtc, GParamSpec*, gpointer data) {
    const auto self = unbox<PeerConnectionImpl>(data);
    if (!self)
        return;
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    std::weak_ptr<PeerConnectionImpl> weak = self;
    postToUi([weak, value = iceState(state)] {
        const auto self = weak.lock();
        if (!self || self->closed_)
            return;
        self->state_ = value;
        if (self->onIceConnectionState)
            self->onIceConnectionState(value);
    });
}

void PeerConnectionImpl::gstGatheringState(GObject* webrtc, GParamSpec*, gpointer data) {
    const auto self = unbox<PeerConnectionImpl>(data);
    if (!self)
        return;
    GstWebRTCICEGatheringState state = GST_WEBRTC_ICE_GATHERING_STATE_NEW;
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    if (state != GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
        return;
    std::weak_ptr<PeerConnectionImpl> weak = self;
    postToUi([weak] {
        const auto self = weak.lock();
        if (!self || self->closed_)
            return;
        // Gathering ended: without a relay candidate nothing can connect. webrtcbin can report the
        // end before its last candidates have been handed out, and on a busy machine that gap grows,
        // so the verdict waits a moment for them.
        if (self->relayOnly_ && self->relayCandidates_.load() == 0)
            QTimer::singleShot(kLateCandidateGraceMs, QCoreApplication::instance(), [weak] {
                if (const auto late = weak.lock())
                    late->checkRelayCandidates();
            });
        if (!self->closed_ && self->onIceCandidate)
            self->onIceCandidate(webrtc::IceCandidate{});
    });
}

void PeerConnectionImpl::gstPadAdded(GstElement*, GstPad* pad, gpointer data) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    if (const auto self = unbox<PeerConnectionImpl>(data))
        self->addRemoteTrack(pad);
}

void PeerConnectionImpl::addRemoteTrack(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    const QString media = QString::fromUtf8(gst_structure_get_string(structure, "media"));
    const QString encoding =
        QString::fromUtf8(gst_structure_get_string(structure, "encoding-name")).toUpper();
    gst_caps_unref(caps);

    QString description;
    if (media == u"video" && encoding == u"VP8")
        description = QStringLiteral(
            "queue ! rtpvp8depay name=depay ! vp8dec ! videoconvert ! "
            "video/x-raw,format=BGRx ! appsink name=sink sync=false async=false max-buffers=1 drop=true");
    else if (media == u"audio" && encoding == u"OPUS")
        description =
            QStringLiteral("queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! %1 ! "
                           "appsink name=sink sync=false async=false")
                .arg(QLatin1String(kMixCaps));
    else
        description = QStringLiteral("fakesink async=false");
    GstElement* bin = parseBin(description);
    if (GstElement* depay = gst_bin_get_by_name(GST_BIN(bin), "depay")) {
        // After a loss the decoder waits for, and asks for, a picture it can decode on its own.
        setIfPresent(depay, "wait-for-keyframe", TRUE);
        setIfPresent(depay, "request-keyframe", TRUE);
        gst_object_unref(depay);
    }
    std::shared_ptr<RemoteTrack> track;
    if (GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "sink")) {
        track = std::make_shared<RemoteTrack>(media, QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (media == u"audio")
            track->setAudioInput(AudioOutput::acquire(silentAudio_)->addInput());
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = RemoteTrack::onSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks,
                                   weakBox(std::static_pointer_cast<RemoteTrack>(track)),
                                   [](gpointer data) { freeWeakBox<RemoteTrack>(data, nullptr); });
        gst_object_unref(sink);
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkPad = gst_element_get_static_pad(bin, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    if (!track)
        return;
    {
        std::lock_guard lock(remoteMutex_);
        remoteTracks_.push_back(track);
    }
    std::weak_ptr<PeerConnectionImpl> weak = weak_from_this();
    postToUi([weak, track] {
        const auto self = weak.lock();
        if (!self || self->closed_)
            return;
        self->remoteStream_->addTrack(track);
        if (self->onTrack)
            self->onTrack(webrtc::TrackEvent{track, {self->remoteStream_}});
    });
}

GstBusSyncReply PeerConnectionImpl::gstBusMessage(GstBus*, GstMessage* message, gpointer data) {
    const auto drop = qScopeGuard([message] { gst_message_unref(message); });
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        const QString text = messageErrorText(message);
        if (const auto self = unbox<PeerConnectionImpl>(data)) {
            std::weak_ptr<PeerConnectionImpl> weak = self;
            postToUi([weak, text] {
                if (const auto self = weak.lock())
                    self->reportError(text);
            });
        }
    }
    return GST_BUS_DROP;
}

} // namespace vesk::rtc
