// The meeting state's handling of room signals, peer events and errors, against a recording WebRTC
// service: which operations run, in which order, and which frames go out.
#include "engine/test_support.h"
#include "meetings/meeting_media.h"
#include "meetings/meeting_state.h"

#include "core/app_config.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"
#include "toolkit/binding.h"

#include <qcorotimer.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace vesk;
using namespace vesk::webrtc;
using vesk::test::await;

namespace {

const QString kChat = QStringLiteral("5b0c8f3e-6a51-4c57-9d43-2a7f1c0b9e11");
const QString kKey = QStringLiteral("0f6e1c5a-3b2d-4e8f-a7c9-1d2e3f4a5b6c");
const QString kMe = QStringLiteral("aaaaaaaa-0000-4000-8000-000000000001");
const QString kBob = QStringLiteral("bbbbbbbb-0000-4000-8000-000000000002");
const QString kBobMember = kBob + QStringLiteral(":c0ffee00-0000-4000-8000-000000000003");

// The platform's operations complete on a later turn of the event loop.
QCoro::Task<void> settle() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

class FakeTrack final : public MediaStreamTrack {
public:
    explicit FakeTrack(QString kind) : kind_(std::move(kind)) {}
    QString id() const override { return kind_ + QStringLiteral("-track"); }
    QString kind() const override { return kind_; }
    QString label() const override { return kind_; }
    bool ended() const override { return stopped; }
    void stop() override { stopped = true; }
    bool stopped = false;

private:
    QString kind_;
};

class FakeSender final : public RtpSender {
public:
    explicit FakeSender(TrackPtr track) : track_(std::move(track)) {}
    TrackPtr track() const override { return track_; }
    QCoro::Task<void> replaceTrack(TrackPtr track) override {
        track_ = std::move(track);
        co_return;
    }

private:
    TrackPtr track_;
};

class FakePeer final : public PeerConnection {
public:
    explicit FakePeer(RtcConfiguration configuration) : configuration(std::move(configuration)) {}

    SenderPtr addTrack(TrackPtr track, StreamPtr) override {
        log << QStringLiteral("addTrack ") + track->kind();
        return std::make_shared<FakeSender>(track);
    }
    QCoro::Task<SessionDescription> createOffer() override {
        log << QStringLiteral("createOffer");
        co_await settle();
        co_return SessionDescription{QStringLiteral("offer-sdp"), QStringLiteral("offer")};
    }
    QCoro::Task<SessionDescription> createAnswer() override {
        log << QStringLiteral("createAnswer");
        co_await settle();
        co_return SessionDescription{QStringLiteral("answer-sdp"), QStringLiteral("answer")};
    }
    QCoro::Task<void> setLocalDescription(SessionDescription description) override {
        log << QStringLiteral("setLocal ") + description.type;
        co_await settle();
    }
    QCoro::Task<void> setRemoteDescription(SessionDescription description) override {
        log << QStringLiteral("setRemote %1 %2").arg(description.type, description.sdp);
        co_await settle();
    }
    QCoro::Task<void> addIceCandidate(IceCandidate candidate) override {
        log << QStringLiteral("add %1 %2 %3")
                   .arg(candidate.candidate.value_or(QStringLiteral("-")),
                        candidate.sdpMid.value_or(QStringLiteral("-")))
                   .arg(candidate.sdpMLineIndex ? QString::number(*candidate.sdpMLineIndex)
                                                : QStringLiteral("-"));
        co_await settle();
    }
    IceConnectionState iceConnectionState() const override { return state; }
    QCoro::Task<void> close() override {
        log << QStringLiteral("close");
        co_await settle();
    }
    QCoro::Task<void> dispose() override {
        log << QStringLiteral("dispose");
        co_await settle();
    }

    RtcConfiguration configuration;
    QStringList log;
    IceConnectionState state = IceConnectionState::New;
};

class FakeRenderer final : public VideoRenderer {
public:
    QCoro::Task<void> initialize() override { co_await settle(); }
    void setSrcObject(StreamPtr stream) override { stream_ = std::move(stream); }
    StreamPtr srcObject() const override { return stream_; }
    QImage currentFrame() const override { return {}; }
    QSize videoSize() const override { return {}; }
    quint64 framesRendered() const override { return 0; }
    int addFrameListener(std::function<void()>) override { return 1; }
    void removeFrameListener(int) override {}
    void dispose() override {
        disposed = true;
        stream_.reset();
    }
    bool disposed = false;

private:
    StreamPtr stream_;
};

class FakeWebRtc final : public WebRtc {
public:
    QCoro::Task<StreamPtr> getUserMedia(MediaConstraints constraints) override {
        auto stream = std::make_shared<MediaStream>();
        if (constraints.video)
            stream->addTrack(std::make_shared<FakeTrack>(QStringLiteral("video")));
        if (constraints.audio)
            stream->addTrack(std::make_shared<FakeTrack>(QStringLiteral("audio")));
        co_await settle();
        co_return stream;
    }
    QCoro::Task<StreamPtr> getDisplayMedia(MediaConstraints) override { co_return StreamPtr(); }
    QCoro::Task<PeerConnectionPtr> createPeerConnection(RtcConfiguration configuration) override {
        auto peer = std::make_shared<FakePeer>(configuration);
        created.append(peer);
        co_await QCoro::sleepFor(delay);
        co_return peer;
    }
    std::shared_ptr<VideoRenderer> createVideoRenderer() override { return std::make_shared<FakeRenderer>(); }
    int liveMediaObjects() const override { return 0; }

    QList<std::shared_ptr<FakePeer>> created;
    std::chrono::milliseconds delay{0};
};

class FakeKeepAwake final : public KeepAwake {
public:
    void enable() override { on = true; }
    void disable() override { on = false; }
    bool enabled() const override { return on; }
    bool on = false;
};

QString sealed(const QString& sender, const QByteArray& json, const QString& key = kKey) {
    return toHex(sealBox(key, kChat, sender, json));
}

QString candidateJson(const QString& line) {
    return QStringLiteral("{\"candidate\":\"%1\",\"sdpMid\":\"video0\",\"sdpMLineIndex\":0}").arg(line);
}

QString signal(int kind, const QString& member, const QString& payload) {
    return QStringLiteral("{\"Kind\":%1,\"Member\":\"%2\",\"Payload\":\"%3\"}")
        .arg(kind)
        .arg(member, payload);
}

QString joinSignal(int kind, const QString& members) {
    const QString credentials = QStringLiteral("\"Username\":\"1700000000:x\",\"Credential\":\"c2VjcmV0\"");
    return kind == 1 ? QStringLiteral("{\"Kind\":1,\"MemberList\":%1,%2}").arg(members, credentials)
                     : QStringLiteral("{\"Kind\":2,\"Member\":\"%1\",%2}").arg(members, credentials);
}

} // namespace

class TestRoomSignals : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        AppConfig config;
        config.apiHost = QStringLiteral("127.0.0.1:1");
        config.stunHost = QStringLiteral("stun.test");
        config.turnHost = QStringLiteral("turn.test:5000");
        setAppConfig(config);
        toolkit::registerService(KeepAwakeService, &keepAwake_, nullptr);
    }

    void init() {
        rtc_ = std::make_unique<FakeWebRtc>();
        toolkit::registerService(WebRtcService, rtc_.get(), nullptr);
        written_.clear();
        errors_.clear();
        closed_ = 0;
        sheetsClosed_ = 0;
        MeetingHooks hooks;
        hooks.showError = [this](QString text) -> QCoro::Task<void> {
            errors_ << text;
            co_return;
        };
        hooks.closePage = [this] { ++closed_; };
        hooks.closeChatSheet = [this] { ++sheetsClosed_; };
        hooks.sendFrame = [this](const QString& text) { written_ << text; };
        ChatRow chat;
        chat.chatUuid = kChat;
        chat.userUuid = kMe;
        chat.key = kKey;
        state_ = std::make_unique<MeetingState>(MeetingParams{QStringLiteral("token"), chat}, hooks);
        MediaConstraints camera;
        camera.video = meetingVideoConstraints(QStringLiteral("user"));
        camera.audio = meetingAudioConstraints();
        state_->mesh.localStream = await(rtc_->getUserMedia(camera));
    }

    void cleanup() {
        state_.reset();
        toolkit::registerService(WebRtcService, nullptr, nullptr);
    }

    void iceConfigurationAndConstraints() {
        const RtcConfiguration ice = meetingIceConfiguration(QStringLiteral("u"), QStringLiteral("c"));
        QCOMPARE(ice.iceTransportPolicy, QStringLiteral("relay"));
        QCOMPARE(ice.iceServers.size(), 1);
        QCOMPARE(ice.iceServers[0].urls,
                 QStringList({"stun:stun.test:3478", "turn:turn.test:5000?transport=udp",
                              "turn:turn.test:5000?transport=tcp"}));
        QCOMPARE(ice.iceServers[0].username, QStringLiteral("u"));
        QCOMPARE(ice.iceServers[0].credential, QStringLiteral("c"));
        QCOMPARE(relayHostPort(QStringLiteral("::1")), QStringLiteral("[::1]:3478"));
        QCOMPARE(relayHostPort(QStringLiteral("[::1]:9")), QStringLiteral("[::1]:9"));

        const VideoConstraints video = meetingVideoConstraints(QStringLiteral("environment"));
        QCOMPARE(video.minFrameRate, 15.0);
        QCOMPARE(video.maxFrameRate, 30.0);
        QCOMPARE(video.facingMode, QStringLiteral("environment"));
        QCOMPARE(video.resizeMode, QStringLiteral("none"));
        const AudioConstraints audio = meetingAudioConstraints();
        QCOMPARE(audio.sampleRate, 44100);
        QCOMPARE(audio.sampleSize, 16);
        QVERIFY(audio.echoCancellation && !audio.autoGainControl && audio.noiseSuppression);
        QCOMPARE(audio.latency, 0.2);
        QCOMPARE(audio.channelCount, 1);
    }

    // The newcomer makes an entry per member, sends both tracks on each, and offers nothing.
    void memberListCreatesPeers() {
        await(handle(
            joinSignal(1, QStringLiteral("[\"%1\",\"%2\"]").arg(kBobMember, QStringLiteral("carol")))));
        QCOMPARE(state_->mesh.peers.keys(), QStringList({kBobMember, QStringLiteral("carol")}));
        QCOMPARE(rtc_->created.size(), 2);
        const auto& peer = *rtc_->created.first();
        QCOMPARE(peer.log, QStringList({"addTrack video", "addTrack audio"}));
        QCOMPARE(peer.configuration.iceServers[0].username, QStringLiteral("1700000000:x"));
        QCOMPARE(peer.configuration.iceServers[0].credential, QStringLiteral("c2VjcmV0"));
        const std::shared_ptr<PeerEntry> entry = state_->mesh.peers.value(kBobMember);
        QVERIFY(!entry->hasrsdp);
        QCOMPARE(entry->videoSender->track(), state_->mesh.localStream->getVideoTracks().first());
        QCOMPARE(entry->audioSender->track(), state_->mesh.localStream->getAudioTracks().first());
        QCOMPARE(written_, QStringList{});
    }

    void memberListWithoutMembers_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("empty") << joinSignal(1, QStringLiteral("[]"));
        QTest::newRow("null") << joinSignal(1, QStringLiteral("null"));
        QTest::newRow("missing") << QStringLiteral("{\"Kind\":1,\"Username\":\"u\",\"Credential\":\"c\"}");
        QTest::newRow("another Kind") << QStringLiteral("{\"Kind\":6,\"Member\":\"x\"}");
        QTest::newRow("Kind as text") << QStringLiteral("{\"Kind\":\"2\",\"Member\":\"x\"}");
    }

    void memberListWithoutMembers() {
        QFETCH(QString, frame);
        await(handle(frame));
        QVERIFY(state_->mesh.peers.isEmpty());
        QVERIFY(rtc_->created.isEmpty());
    }

    // Offer written in the order Kind, Member, Payload, sealed under this device's own identity.
    void memberJoinedSendsAnOffer() {
        await(handle(joinSignal(2, kBobMember)));
        QCOMPARE(rtc_->created.first()->log,
                 QStringList({"addTrack video", "addTrack audio", "createOffer", "setLocal offer"}));
        QCOMPARE(written_.size(), 1);
        const QString prefix = QStringLiteral("{\"Kind\":3,\"Member\":\"%1\",\"Payload\":\"").arg(kBobMember);
        QVERIFY2(written_[0].startsWith(prefix), qPrintable(written_[0]));
        const QString payload = QJsonDocument::fromJson(written_[0].toUtf8()).object()["Payload"].toString();
        QCOMPARE(payload, payload.toLower());
        QCOMPARE(openBox(kKey, kChat, kMe, fromHex(payload)),
                 QByteArray("{\"sdp\":\"offer-sdp\",\"type\":\"offer\"}"));
        QVERIFY(state_->mesh.peers.contains(kBobMember));
    }

    // Candidates that come before the description wait, and are applied in arrival order right
    // after it: before the answer is made, or at once for an answer. Later ones go straight in.
    void earlyCandidatesWaitForTheDescription_data() {
        QTest::addColumn<bool>("offer");
        QTest::newRow("offer from a member") << true;
        QTest::newRow("answer to our offer") << false;
    }

    void earlyCandidatesWaitForTheDescription() {
        QFETCH(bool, offer);
        await(handle(offer ? joinSignal(1, QStringLiteral("[\"%1\"]").arg(kBobMember))
                           : joinSignal(2, kBobMember)));
        const qsizetype before = written_.size();
        FakePeer& peer = *rtc_->created.first();
        peer.log.clear();
        for (const QString& line : {QStringLiteral("candidate:1"), QStringLiteral("candidate:2")})
            await(handle(signal(5, kBobMember, sealed(kBob, candidateJson(line).toUtf8()))));
        QCOMPARE(state_->mesh.peers.value(kBobMember)->candidates.size(), 2);
        QCOMPARE(peer.log, QStringList{});

        const QByteArray description = offer ? "{\"sdp\":\"remote-sdp\",\"type\":\"offer\"}"
                                             : "{\"sdp\":\"remote-sdp\",\"type\":\"answer\"}";
        await(handle(signal(offer ? 3 : 4, kBobMember, sealed(kBob, description))));
        const QString remote = offer ? QStringLiteral("setRemote offer remote-sdp")
                                     : QStringLiteral("setRemote answer remote-sdp");
        QStringList expected{remote, "add candidate:1 video0 0", "add candidate:2 video0 0"};
        if (offer)
            expected << "createAnswer"
                     << "setLocal answer";
        QCOMPARE(peer.log, expected);
        const std::shared_ptr<PeerEntry> entry = state_->mesh.peers.value(kBobMember);
        QVERIFY(entry->hasrsdp);
        QVERIFY(entry->candidates.isEmpty());
        if (offer) {
            QCOMPARE(written_.size(), before + 1);
            const QJsonObject answer = QJsonDocument::fromJson(written_.last().toUtf8()).object();
            QCOMPARE(answer["Kind"].toInt(), 4);
            QCOMPARE(answer["Member"].toString(), kBobMember);
            QCOMPARE(openBox(kKey, kChat, kMe, fromHex(answer["Payload"].toString())),
                     QByteArray("{\"sdp\":\"answer-sdp\",\"type\":\"answer\"}"));
        } else {
            QCOMPARE(written_.size(), before);
        }

        peer.log.clear();
        await(handle(
            signal(5, kBobMember,
                   sealed(kBob, "{\"candidate\":\"candidate:3\",\"sdpMid\":null,\"sdpMLineIndex\":null}"))));
        QCOMPARE(peer.log, QStringList{"add candidate:3 - -"});
    }

    // A signal that names no entry changes nothing and reports nothing.
    void unknownMemberIsIgnored_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("offer") << 3 << QByteArray("{\"sdp\":\"s\",\"type\":\"offer\"}");
        QTest::newRow("answer") << 4 << QByteArray("{\"sdp\":\"s\",\"type\":\"answer\"}");
        QTest::newRow("candidate") << 5 << candidateJson(QStringLiteral("candidate:9")).toUtf8();
    }

    void unknownMemberIsIgnored() {
        QFETCH(int, kind);
        QFETCH(QByteArray, json);
        await(handle(joinSignal(1, QStringLiteral("[\"%1\"]").arg(kBobMember))));
        rtc_->created.first()->log.clear();
        const QString stranger = QStringLiteral("cccccccc-0000-4000-8000-000000000009:1");
        await(handle(signal(kind, stranger, sealed(stranger.section(u':', 0, 0), json))));
        QCOMPARE(rtc_->created.first()->log, QStringList{});
        QCOMPARE(state_->mesh.peers.keys(), QStringList{kBobMember});
        QVERIFY(state_->mesh.peers.value(kBobMember)->candidates.isEmpty());
        QCOMPARE(written_, QStringList{});
    }

    // A payload that does not open for its sender fails the frame: the room socket's handler
    // ends the meeting with it (under "riwl:").
    void payloadThatDoesNotOpen_data() {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<QString>("failure");
        const QByteArray offer = "{\"sdp\":\"s\",\"type\":\"offer\"}";
        QTest::newRow("another Key") << sealed(kBob, offer, QStringLiteral("another key")) << "";
        QTest::newRow("another sender") << sealed(kMe, offer) << "";
        QTest::newRow("not hexadecimal") << QStringLiteral("zz") << "";
        QTest::newRow("too short") << QStringLiteral("00ff") << "";
        QTest::newRow("not UTF-8") << sealed(kBob, QByteArray("\xff\xfe{}", 4))
                                   << "The payload is not UTF-8 text";
        QTest::newRow("not a description")
            << sealed(kBob, "{\"sdp\":1}") << "The room signal has no text sdp";
    }

    void payloadThatDoesNotOpen() {
        QFETCH(QString, payload);
        QFETCH(QString, failure);
        await(handle(joinSignal(1, QStringLiteral("[\"%1\"]").arg(kBobMember))));
        try {
            await(handle(signal(3, kBobMember, payload)));
            QFAIL("the frame was accepted");
        } catch (const std::exception& error) {
            if (!failure.isEmpty())
                QCOMPARE(QString::fromUtf8(error.what()), failure);
        }
        QVERIFY(!state_->mesh.peers.value(kBobMember)->hasrsdp);
        QCOMPARE(written_, QStringList{});
    }

    // A memberId without ":" is the sender's UserUUID as a whole.
    void memberIdWithoutColon() {
        await(handle(joinSignal(1, QStringLiteral("[\"%1\"]").arg(kBob))));
        await(handle(signal(3, kBob, sealed(kBob, "{\"sdp\":\"s\",\"type\":\"offer\"}"))));
        QVERIFY(state_->mesh.peers.value(kBob)->hasrsdp);
        QCOMPARE(written_.size(), 1);
    }

    void framesThatAreNotSignals_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("not JSON") << QStringLiteral("hello");
        QTest::newRow("a list") << QStringLiteral("[1]");
        QTest::newRow("joined without credentials") << QStringLiteral("{\"Kind\":2,\"Member\":\"x\"}");
        QTest::newRow("member list of numbers") << joinSignal(1, QStringLiteral("[1,2]"));
    }

    void framesThatAreNotSignals() {
        QFETCH(QString, frame);
        QVERIFY_THROWS_EXCEPTION(std::exception, await(handle(frame)));
        QVERIFY(rtc_->created.isEmpty());
    }

    // The end of gathering sends nothing; a candidate goes out sealed, keys in their order.
    void sendIceCandidate() {
        state_->sendIceCandidate(kBobMember, IceCandidate{});
        QCOMPARE(written_, QStringList{});
        state_->sendIceCandidate(kBobMember,
                                 IceCandidate{QStringLiteral("candidate:7 1 UDP 5 127.0.0.1 9 typ relay"),
                                              QStringLiteral("video0"), 0});
        QCOMPARE(written_.size(), 1);
        const QJsonObject frame = QJsonDocument::fromJson(written_[0].toUtf8()).object();
        QVERIFY(written_[0].startsWith(QStringLiteral("{\"Kind\":5,\"Member\":\"")));
        QCOMPARE(openBox(kKey, kChat, kMe, fromHex(frame["Payload"].toString())),
                 QByteArray("{\"candidate\":\"candidate:7 1 UDP 5 127.0.0.1 9 typ "
                            "relay\",\"sdpMid\":\"video0\",\"sdpMLineIndex\":0}"));
    }

    // Remote videos become thumbnails; a failed member's video goes, and when it was the main
    // view the oldest thumbnail takes its place, the local one coming after those before it.
    void peerVideosAndFailures() {
        auto local = std::make_shared<FakeRenderer>();
        local->setSrcObject(state_->mesh.localStream);
        state_->mesh.mainRenderer = local;
        await(handle(joinSignal(1, QStringLiteral("[\"b:1\",\"c:1\",\"d:1\"]"))));
        for (const QString& member : {QStringLiteral("b:1"), QStringLiteral("c:1"), QStringLiteral("d:1")}) {
            auto stream = std::make_shared<MediaStream>();
            stream->addTrack(std::make_shared<FakeTrack>(QStringLiteral("audio")));
            stream->addTrack(std::make_shared<FakeTrack>(QStringLiteral("video")));
            const TrackEvent audio{stream->getAudioTracks().first(), {stream}};
            const TrackEvent video{stream->getVideoTracks().first(), {stream}};
            await(state_->onPeerTrack(member, audio));
            await(state_->onPeerTrack(member, video));
        }
        QCOMPARE(state_->mesh.thumbnailRenderers.keys(), QStringList({"b:1", "c:1", "d:1"}));

        state_->selectMainVideo(QStringLiteral("b:1"));
        QCOMPARE(state_->mesh.mainViewId, QStringLiteral("b:1"));
        QCOMPARE(state_->mesh.thumbnailRenderers.keys(), QStringList({"c:1", "d:1", ""}));
        const auto mainOfB = std::static_pointer_cast<FakeRenderer>(state_->mesh.mainRenderer);
        const StreamPtr streamOfB = mainOfB->srcObject();

        FakePeer& b = *rtc_->created[0];
        b.state = IceConnectionState::Disconnected;
        state_->onPeerIceState(QStringLiteral("b:1"), b);
        QCOMPARE(state_->mesh.mainViewId, QStringLiteral("b:1"));

        b.state = IceConnectionState::Failed;
        state_->onPeerIceState(QStringLiteral("b:1"), b);
        QCOMPARE(state_->mesh.mainViewId, QStringLiteral("c:1"));
        QCOMPARE(state_->mesh.thumbnailRenderers.keys(), QStringList({"d:1", ""}));
        QVERIFY(mainOfB->disposed);
        QVERIFY(static_cast<FakeTrack&>(*streamOfB->getVideoTracks().first()).stopped);
        QVERIFY(state_->mesh.peers.contains(QStringLiteral("b:1")));

        FakePeer& d = *rtc_->created[2];
        d.state = IceConnectionState::Closed;
        state_->onPeerIceState(QStringLiteral("d:1"), d);
        QCOMPARE(state_->mesh.mainViewId, QStringLiteral("c:1"));
        QCOMPARE(state_->mesh.thumbnailRenderers.keys(), QStringList{""});
        QVERIFY(!local->disposed);
    }

    // Only the first error is shown; the chat sheet closes before the page.
    void firstErrorOnly() {
        state_->chatSheetOpen = true;
        state_->reportMeetingError(QStringLiteral("riwl:first"));
        state_->reportMeetingError(QStringLiteral("riwd:second"));
        QVERIFY(state_->ending);
        QCOMPARE(errors_, QStringList{}); // after the frame
        QTRY_COMPARE(closed_, 1);
        QCOMPARE(errors_, QStringList{"riwl:first"});
        QCOMPARE(sheetsClosed_, 1);
        QTest::qWait(50);
        QCOMPARE(closed_, 1);
    }

    // Teardown lets the display sleep and releases every connection, renderer and the local media.
    void teardownReleasesEverything() {
        keepAwake_.on = true;
        auto local = std::make_shared<FakeRenderer>();
        local->setSrcObject(state_->mesh.localStream);
        state_->mesh.mainRenderer = local;
        await(handle(joinSignal(1, QStringLiteral("[\"b:1\"]"))));
        auto stream = std::make_shared<MediaStream>();
        stream->addTrack(std::make_shared<FakeTrack>(QStringLiteral("video")));
        await(state_->onPeerTrack(QStringLiteral("b:1"),
                                  TrackEvent{stream->getVideoTracks().first(), {stream}}));
        const auto thumbnail =
            std::static_pointer_cast<FakeRenderer>(state_->mesh.thumbnailRenderers.value("b:1"));
        const auto localVideo = state_->mesh.localStream->getVideoTracks().first();
        await(state_->meetingTeardown());
        QVERIFY(!keepAwake_.on);
        QCOMPARE(rtc_->created.first()->log.mid(2), QStringList({"close", "dispose"}));
        QVERIFY(state_->mesh.peers.isEmpty());
        QVERIFY(thumbnail->disposed);
        QVERIFY(local->disposed);
        QVERIFY(static_cast<FakeTrack&>(*localVideo).stopped);
        QVERIFY(static_cast<FakeTrack&>(*stream->getVideoTracks().first()).stopped);
        QCOMPARE(errors_, QStringList{});
    }

    // The page goes away while a frame waits on the platform: the frame stops there, reports
    // nothing, and the connection made meanwhile is released.
    void pageClosedWhileHandling() {
        rtc_->delay = std::chrono::milliseconds(50);
        handle(joinSignal(2, kBobMember));
        QCOMPARE(rtc_->created.size(), 1);
        state_.reset();
        QTRY_COMPARE(rtc_->created.first()->log.value(0), QStringLiteral("dispose"));
        QTest::qWait(50);
        QCOMPARE(written_, QStringList{});
        QCOMPARE(errors_, QStringList{});
    }

    // The teardown begins while a frame waits on the platform, or before the frame comes: the
    // frame makes no peer and sends nothing, and a connection made meanwhile is closed.
    void teardownStopsFrameHandling_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("suspended");
        QTest::newRow("member joined, waiting") << joinSignal(2, kBobMember) << true;
        QTest::newRow("member list, waiting")
            << joinSignal(1, QStringLiteral("[\"%1\"]").arg(kBobMember)) << true;
        QTest::newRow("member joined, after") << joinSignal(2, kBobMember) << false;
    }

    void teardownStopsFrameHandling() {
        QFETCH(QString, frame);
        QFETCH(bool, suspended);
        bool finished = false;
        const auto run = [&]() -> QCoro::Task<void> {
            try {
                co_await handle(frame);
            } catch (const std::exception&) {
                // A frame cut short by the teardown may say so; nothing shows it.
            }
            finished = true;
        };
        if (suspended) {
            rtc_->delay = std::chrono::milliseconds(100);
            run();
            QCOMPARE(rtc_->created.size(), 1);
            await(state_->meetingTeardown());
            QVERIFY(!finished);
        } else {
            await(state_->meetingTeardown());
            run();
        }
        QTRY_VERIFY(finished);
        QTest::qWait(20);
        QVERIFY(state_->mesh.peers.isEmpty());
        QCOMPARE(written_, QStringList{});
        for (const auto& peer : std::as_const(rtc_->created))
            QCOMPARE(peer->log, QStringList{"dispose"});
        QCOMPARE(errors_, QStringList{});
    }

private:
    QCoro::Task<void> handle(const QString& frame) {
        return state_->handleRoomSignal(frame, [this](const QString& text) { written_ << text; });
    }

    FakeKeepAwake keepAwake_;
    std::unique_ptr<FakeWebRtc> rtc_;
    std::unique_ptr<MeetingState> state_;
    QStringList written_;
    QStringList errors_;
    int closed_ = 0;
    int sheetsClosed_ = 0;
};

QTEST_MAIN(TestRoomSignals)
#include "tst_room_signals.moc"
