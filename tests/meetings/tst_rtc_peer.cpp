// The WebRTC service on its own: ICE server addresses, capture source ids, and two peer
// connections in this process that reach each other only through a local TURN relay.
#include "engine/test_support.h"
#include "meetings/turn_relay.h"
#include "plugins/rtc_peer/gst/capture_sources.h"
#include "plugins/rtc_peer/gst/ice_urls.h"
#include "plugins/rtc_peer/rtc_peer_service.h"

#include <csignal>
#include <dlfcn.h>
#include <sys/prctl.h>

#include <QColor>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

// Xlib's macros (Status, Bool) break Qt headers included after it.
#include <X11/Xlib.h>

using namespace vesk::webrtc;
using vesk::test::await;

namespace {

RtcConfiguration relayConfiguration(const QString& host, const QString& user, const QString& credential) {
    IceServer server{{QStringLiteral("stun:%1").arg(host), QStringLiteral("turn:%1?transport=udp").arg(host),
                      QStringLiteral("turn:%1?transport=tcp").arg(host)},
                     user,
                     credential};
    return RtcConfiguration{QStringLiteral("relay"), {server}};
}

// The colour in the middle of a frame, as far as the codec keeps it.
QString dominantColour(const QImage& frame) {
    if (frame.isNull())
        return QStringLiteral("none");
    const QColor colour = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    if (colour.red() > 180 && colour.green() < 80 && colour.blue() < 80)
        return QStringLiteral("red");
    if (colour.green() > 180 && colour.red() < 80 && colour.blue() < 80)
        return QStringLiteral("green");
    if (colour.blue() > 180 && colour.red() < 80 && colour.green() < 80)
        return QStringLiteral("blue");
    return colour.name();
}

// One side of a call: its media, its connection, its senders and what it receives.
struct Side {
    StreamPtr local;
    PeerConnectionPtr connection;
    SenderPtr video;
    SenderPtr audio;
    std::shared_ptr<VideoRenderer> remote;
    QList<IceCandidate> candidates;
    QStringList errors;
    QList<IceConnectionState> states;
    int remoteTracks = 0;
};

} // namespace

class TestRtcPeer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        qputenv("VESK_TEST_MEDIA", "red,blue,green");
        service_.reset(vesk::rtc::createRtcPeerService());
        // Making the service loads no GStreamer: the app's start-up never pays for it.
        QVERIFY(!dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD));
        if (!relay_.start("relay-secret"))
            QSKIP(qPrintable(relay_.errorString()));
    }

    // Readying the media library loads GStreamer on a worker; a capture that starts meanwhile on
    // this thread waits for it and works.
    void prepareInTheBackground() {
        service_->prepare();
        service_->prepare();
        // A microphone: the test pictures go to the later tests in their order.
        const MediaConstraints microphone{std::nullopt, AudioConstraints{}};
        const StreamPtr stream = await(service_->getUserMedia(microphone));
        QCOMPARE(stream->getAudioTracks().size(), 1);
        QTRY_VERIFY(dlopen("libgstreamer-1.0.so.0", RTLD_NOW | RTLD_NOLOAD));
        stream->dispose();
        QTRY_COMPARE_WITH_TIMEOUT(service_->liveMediaObjects(), 0, 10000);
    }

    void iceServerAddresses_data() {
        QTest::addColumn<QString>("policy");
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("credential");
        QTest::addColumn<QString>("stun");
        QTest::addColumn<QStringList>("turns");
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<QString>("failure");

        const QStringList local{"stun:127.0.0.1:3478", "turn:127.0.0.1:3478?transport=udp",
                                "turn:127.0.0.1:3478?transport=tcp"};
        QTest::newRow("relay on loopback, reserved characters encoded")
            << "relay" << local << "a+b/c="
            << "stun://127.0.0.1:3478"
            << QStringList{"turn://1700000000%3Aalice:a%2Bb%2Fc%3D@127.0.0.1:3478?transport=udp",
                           "turn://1700000000%3Aalice:a%2Bb%2Fc%3D@127.0.0.1:3478?transport=tcp"}
            << true << "";
        QTest::newRow("default ports, remote host")
            << "relay" << QStringList{"stun:relay.example.org", "turns:relay.example.org?transport=tcp"}
            << "x"
            << "stun://relay.example.org:3478"
            << QStringList{"turns://1700000000%3Aalice:x@relay.example.org:5349?transport=tcp"} << false
            << "";
        QTest::newRow("IPv6 loopback")
            << "all" << QStringList{"turn:[::1]:3478"} << "x"
            << "" << QStringList{"turn://1700000000%3Aalice:x@[::1]:3478"} << true << "";
        QTest::newRow("other scheme")
            << "relay" << QStringList{"http://127.0.0.1"} << "x"
            << "" << QStringList{} << false << "Unsupported ICE server address: http://127.0.0.1";
        QTest::newRow("port out of range")
            << "relay" << QStringList{"turn:127.0.0.1:70000"} << "x"
            << "" << QStringList{} << false << "Unsupported ICE server address: turn:127.0.0.1:70000";
        QTest::newRow("relay without TURN")
            << "relay" << QStringList{"stun:127.0.0.1"} << "x"
            << "" << QStringList{} << false << "Relay-only ICE needs a TURN server";
        QTest::newRow("TURN without credential")
            << "relay" << QStringList{"turn:127.0.0.1"} << ""
            << "" << QStringList{} << false
            << "The TURN server turn:127.0.0.1 has no user name or credential";
    }

    void iceServerAddresses() {
        QFETCH(QString, policy);
        QFETCH(QStringList, urls);
        QFETCH(QString, credential);
        const RtcConfiguration configuration{
            policy, {IceServer{urls, QStringLiteral("1700000000:alice"), credential}}};
        try {
            const vesk::rtc::WebRtcBinIce ice = vesk::rtc::webrtcBinIce(configuration);
            QFETCH(QString, failure);
            QVERIFY2(failure.isEmpty(), "no failure");
            QTEST(ice.stunServer, "stun");
            QTEST(ice.turnServers, "turns");
            QTEST(ice.loopbackServer, "loopback");
            QCOMPARE(ice.relayOnly, policy == u"relay");
            QVERIFY(!ice.turnAddresses.join(u' ').contains(credential + u'@'));
        } catch (const std::exception& error) {
            QTEST(QString::fromUtf8(error.what()), "failure");
        }
    }

    void displaySources_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("expected"); // a part of the description, or "" for refused

        QTest::newRow("whole screen") << "screen"
                                      << "ximagesrc use-damage=false show-pointer=true ! ";
        QTest::newRow("monitor area") << "screen:1920,0,1280,1024"
                                      << "startx=1920 starty=0 endx=3199 endy=1023";
        QTest::newRow("window in hex") << "window:0x1a00003"
                                       << "xid=27262979";
        QTest::newRow("window in decimal, leading zero") << "window:0123"
                                                         << "xid=123";
        QTest::newRow("no window") << "window:0"
                                   << "";
        QTest::newRow("empty area") << "screen:0,0,0,10"
                                    << "";
        QTest::newRow("not a number") << "window:abc"
                                      << "";
        QTest::newRow("launch syntax smuggled in") << "window:1 ! filesink location=x"
                                                   << "";
        QTest::newRow("other kind") << "camera:0"
                                    << "";
    }

    void displaySources() {
        QFETCH(QString, id);
        QFETCH(QString, expected);
        const auto source = vesk::rtc::displaySource(id, vesk::rtc::FrameRateRange{15, 30});
        if (expected.isEmpty()) {
            QVERIFY(!source);
        } else {
            QVERIFY(source);
            QVERIFY2(source->description.contains(expected), qPrintable(source->description));
            QVERIFY(source->description.endsWith(u"framerate=30/1 ! videoconvert ! video/x-raw,format=I420"));
            QCOMPARE(source->window != 0, id.startsWith(u"window"));
        }
    }

    // A calls B through the relay: each sees the other's colour; a replaced track changes what B
    // sees without new signalling; afterwards nothing of GStreamer is left.
    void callThroughRelay() {
        Side a, b;
        {
            const auto [user, credential] = relay_.credentials(QStringLiteral("a"));
            a.connection =
                await(service_->createPeerConnection(relayConfiguration(relay_.host(), user, credential)));
        }
        {
            const auto [user, credential] = relay_.credentials(QStringLiteral("b"));
            b.connection =
                await(service_->createPeerConnection(relayConfiguration(relay_.host(), user, credential)));
        }
        const MediaConstraints camera{
            VideoConstraints{15, 30, QStringLiteral("user"), QStringLiteral("none"), {}}, AudioConstraints{}};
        a.local = await(service_->getUserMedia(camera)); // red
        b.local = await(service_->getUserMedia(camera)); // blue
        QCOMPARE(a.local->getVideoTracks().size(), 1);
        {
            const auto preview = service_->createVideoRenderer();
            preview->setSrcObject(a.local);
            QTRY_COMPARE(dominantColour(preview->currentFrame()), QStringLiteral("red"));
            preview->dispose();
        }
        QCOMPARE(a.local->getAudioTracks().size(), 1);

        for (Side* side : {&a, &b}) {
            side->video = side->connection->addTrack(side->local->getVideoTracks().first(), side->local);
            side->audio = side->connection->addTrack(side->local->getAudioTracks().first(), side->local);
            side->remote = service_->createVideoRenderer();
            await(side->remote->initialize());
            side->connection->onIceCandidate = [side](const IceCandidate& candidate) {
                side->candidates.append(candidate);
            };
            side->connection->onError = [side](const QString& text) { side->errors.append(text); };
            side->connection->onIceConnectionState = [side](IceConnectionState state) {
                side->states.append(state);
            };
            side->connection->onTrack = [side](const TrackEvent& event) {
                ++side->remoteTracks;
                QCOMPARE(event.streams.size(), 1);
                if (side->remote->srcObject() != event.streams.first())
                    side->remote->setSrcObject(event.streams.first());
            };
        }

        const SessionDescription offer = await(a.connection->createOffer());
        QCOMPARE(offer.type, QStringLiteral("offer"));
        await(a.connection->setLocalDescription(offer));
        await(b.connection->setRemoteDescription(offer));
        const SessionDescription answer = await(b.connection->createAnswer());
        await(b.connection->setLocalDescription(answer));
        await(a.connection->setRemoteDescription(answer));

        // Candidates go across as they come, until each side announces the end of gathering.
        const auto ended = [](const Side& side) {
            return !side.candidates.isEmpty() && !side.candidates.last().candidate;
        };
        QTRY_VERIFY_WITH_TIMEOUT(ended(a) && ended(b), 15000);
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            for (const IceCandidate& candidate : from->candidates) {
                if (!candidate.candidate)
                    continue;
                QVERIFY2(candidate.candidate->contains(u" typ relay"), qPrintable(*candidate.candidate));
                QVERIFY(candidate.sdpMLineIndex);
                QVERIFY(candidate.sdpMid);
                await(to->connection->addIceCandidate(candidate));
            }
        }

        QTRY_COMPARE_WITH_TIMEOUT(dominantColour(a.remote->currentFrame()), QStringLiteral("blue"), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(dominantColour(b.remote->currentFrame()), QStringLiteral("red"), 15000);
        QTRY_COMPARE(a.remoteTracks, 2); // video and audio, in one stream
        QTRY_COMPARE(b.remoteTracks, 2);
        QCOMPARE(a.remote->videoSize(), QSize(640, 480));
        QVERIFY(a.states.contains(IceConnectionState::Connected) ||
                a.states.contains(IceConnectionState::Completed));
        QCOMPARE(a.errors, QStringList{});
        QCOMPARE(b.errors, QStringList{});

        // A sends another picture on the same connection.
        const StreamPtr green = await(service_->getUserMedia(MediaConstraints{
            VideoConstraints{15, 30, QStringLiteral("user"), QStringLiteral("none"), {}}, std::nullopt}));
        await(a.video->replaceTrack(green->getVideoTracks().first()));
        QCOMPARE(a.video->track(), green->getVideoTracks().first());
        QTRY_COMPARE_WITH_TIMEOUT(dominantColour(b.remote->currentFrame()), QStringLiteral("green"), 10000);

        // An audio sender takes no video track.
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 await(a.audio->replaceTrack(green->getVideoTracks().first())));

        for (Side* side : {&a, &b}) {
            await(side->connection->close());
            QCOMPARE(side->connection->iceConnectionState(), IceConnectionState::Closed);
            await(side->connection->dispose());
            side->remote->srcObject()->dispose();
            side->remote->dispose();
            side->local->dispose();
        }
        green->dispose();
        a = Side{};
        b = Side{};
        QTRY_COMPARE_WITH_TIMEOUT(service_->liveMediaObjects(), 0, 10000);
    }

    // A refused credential gathers nothing and would leave ICE waiting forever: it is reported.
    void refusedCredentialIsReported() {
        const auto [user, credential] = relay_.credentials(QStringLiteral("c"));
        PeerConnectionPtr connection = await(service_->createPeerConnection(
            relayConfiguration(relay_.host(), user, credential + QStringLiteral("x"))));
        QStringList errors;
        connection->onError = [&errors](const QString& text) { errors.append(text); };
        const StreamPtr local = await(service_->getUserMedia(MediaConstraints{
            VideoConstraints{15, 30, QStringLiteral("user"), QStringLiteral("none"), {}}, std::nullopt}));
        connection->addTrack(local->getVideoTracks().first(), local);
        await(connection->setLocalDescription(await(connection->createOffer())));
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 15000);
        QVERIFY2(errors.first().startsWith(u"No relay candidate was gathered"), qPrintable(errors.first()));
        QVERIFY(!errors.first().contains(credential));
        await(connection->dispose());
        local->dispose();
        connection.reset();
        QTRY_COMPARE_WITH_TIMEOUT(service_->liveMediaObjects(), 0, 10000);
    }

    // Without the test setting the service opens real devices; on a machine without a camera
    // that fails with the device's own reason instead of hanging or sending nothing.
    void missingCameraFails() {
        if (QFile::exists(QStringLiteral("/dev/video0")))
            QSKIP("this machine has a camera");
        qunsetenv("VESK_TEST_MEDIA");
        const auto restore = qScopeGuard([] { qputenv("VESK_TEST_MEDIA", "red,blue,green"); });
        try {
            await(service_->getUserMedia(MediaConstraints{
                VideoConstraints{15, 30, QStringLiteral("user"), QStringLiteral("none"), {}}, std::nullopt}));
            QFAIL("a camera started");
        } catch (const std::exception& error) {
            QVERIFY2(QString::fromUtf8(error.what()).startsWith(u"The camera cannot start: "), error.what());
        }
        QTRY_COMPARE_WITH_TIMEOUT(service_->liveMediaObjects(), 0, 10000);
    }

    // A screen of a virtual X server is captured at its size, and so is a window; a window that
    // closes ends its track, one that does not exist fails the capture.
    void displayCapture() {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (xvfb.isEmpty())
            QSKIP("Xvfb is not installed");
        QProcess server;
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                            QStringLiteral("0"), QStringLiteral("320x240x24"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp")});
        QVERIFY(server.waitForReadyRead(10000));
        const QByteArray display = ":" + server.readLine().trimmed();
        const QByteArray previous = qgetenv("DISPLAY");
        qputenv("DISPLAY", display);
        const auto restore = qScopeGuard([&] {
            qputenv("DISPLAY", previous);
            server.terminate();
            server.waitForFinished(5000);
        });

        MediaConstraints screen{VideoConstraints{15, 30, {}, {}, QStringLiteral("screen")}, std::nullopt};
        const StreamPtr captured = await(service_->getDisplayMedia(screen));
        QCOMPARE(captured->getVideoTracks().size(), 1);
        QCOMPARE(captured->getAudioTracks().size(), 0);
        const auto renderer = service_->createVideoRenderer();
        renderer->setSrcObject(captured);
        QTRY_COMPARE_WITH_TIMEOUT(renderer->videoSize(), QSize(320, 240), 10000);
        renderer->dispose();
        captured->dispose();

        // A shared window that closes ends its track; the process lives on.
        Display* x = XOpenDisplay(display.constData());
        QVERIFY(x);
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 160, 120, 0, 0, 0xff0000);
        XMapWindow(x, window);
        XSync(x, False);
        MediaConstraints shared{
            VideoConstraints{15, 30, {}, {}, QStringLiteral("window:%1").arg(quint64(window))}, std::nullopt};
        const StreamPtr windowStream = await(service_->getDisplayMedia(shared));
        const TrackPtr windowTrack = windowStream->getVideoTracks().first();
        const auto windowView = service_->createVideoRenderer();
        windowView->setSrcObject(windowStream);
        QTRY_COMPARE_WITH_TIMEOUT(windowView->videoSize(), QSize(160, 120), 10000);
        XDestroyWindow(x, window);
        XSync(x, False);
        QTRY_VERIFY_WITH_TIMEOUT(windowTrack->ended(), 5000);
        XCloseDisplay(x);
        windowView->dispose();
        windowStream->dispose();

        MediaConstraints missing{VideoConstraints{15, 30, {}, {}, QStringLiteral("window:0x7ffffff0")},
                                 std::nullopt};
        try {
            await(service_->getDisplayMedia(missing));
            QFAIL("a window that does not exist was captured");
        } catch (const std::exception& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("The window to share is gone"));
        }
        MediaConstraints unknown{VideoConstraints{15, 30, {}, {}, QStringLiteral("camera:1")}, std::nullopt};
        QVERIFY_THROWS_EXCEPTION(std::exception, await(service_->getDisplayMedia(unknown)));
        QTRY_COMPARE_WITH_TIMEOUT(service_->liveMediaObjects(), 0, 10000);
    }

private:
    vesk::testing::TurnRelay relay_;
    std::unique_ptr<WebRtc> service_;
};

QTEST_MAIN(TestRtcPeer)
#include "tst_rtc_peer.moc"
