// Participants of one chat's meeting in this process, through the local chat service's room socket
// and a local TURN relay, relay only, with test pictures of their own colour; a window of a private
// X server shared in place of the camera.
#include "devserver/service_client.h"
#include "engine/test_support.h"
#include "meetings/meeting_state.h"
#include "meetings/meeting_view.h"
#include "meetings/private_display.h"
#include "meetings/turn_relay.h"
#include "plugins/rtc_peer/rtc_peer_service.h"

#include "core/app_config.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"
#include "toolkit/binding.h"

#include <QColor>
#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <qcorotimer.h>

// Xlib's macros (Status, Bool) break Qt headers included after it.
#include <X11/Xlib.h>

using namespace vesk;
using namespace vesk::testing;

namespace {

const QByteArray kTurnSecret = "meeting-turn-secret";

QString colourOf(const QImage& frame) {
    if (frame.isNull())
        return QStringLiteral("none");
    const QColor colour = frame.pixelColor(frame.width() / 2, frame.height() / 2);
    const auto high = [](int value) { return value > 180; };
    const auto low = [](int value) { return value < 80; };
    if (high(colour.red()) && low(colour.green()) && low(colour.blue()))
        return QStringLiteral("red");
    if (low(colour.red()) && high(colour.green()) && low(colour.blue()))
        return QStringLiteral("green");
    if (low(colour.red()) && low(colour.green()) && high(colour.blue()))
        return QStringLiteral("blue");
    if (high(colour.red()) && low(colour.green()) && high(colour.blue()))
        return QStringLiteral("magenta");
    return colour.name();
}

QString colourOf(const std::shared_ptr<webrtc::VideoRenderer>& renderer) {
    return renderer ? colourOf(renderer->currentFrame()) : QStringLiteral("none");
}

class CountingKeepAwake final : public KeepAwake {
public:
    void enable() override { ++requests; }
    void disable() override { --requests; }
    bool enabled() const override { return requests > 0; }
    int requests = 0;
};

struct ChatMember {
    QString token;
    QString userUuid;
};

struct Participant {
    QString name;
    QString token;
    QString userUuid;
    std::unique_ptr<MeetingState> state;
    QStringList errors;
    int pagesClosed = 0;
    // What the share picker answers, and how often it was opened.
    std::optional<QString> pick;
    int picks = 0;

    QString memberId() const { return userUuid + u':' + state->room.sessionUuid(); }
    // What this participant shows as thumbnails: the sender's UserUUID (or "" for the own video)
    // and the colour of its picture.
    QStringList thumbnails() const {
        QStringList shown;
        for (const auto& [key, renderer] : state->mesh.thumbnailRenderers.entries())
            shown << key.section(u':', 0, 0) + u'=' + colourOf(renderer);
        shown.sort();
        return shown;
    }
};

} // namespace

class TestMeeting : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        if (!relay_.start(kTurnSecret))
            QSKIP(qPrintable(relay_.errorString()));
        server_.setExtraArguments({QStringLiteral("--turn-secret"), QString::fromLatin1(kTurnSecret),
                                   QStringLiteral("--turn-host"), QStringLiteral("127.0.0.1"),
                                   QStringLiteral("--turn-port"), QString::number(relay_.port())});
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        setAppConfig(AppConfig::fromFile(server_.configPath()));
        QCOMPARE(appConfig().turnHost, relay_.host());
        qputenv("VESK_TEST_MEDIA", "red,green,blue");
        toolkit::registerService(webrtc::WebRtcService, rtc::createRtcPeerService(),
                                 [](void* service) { delete static_cast<webrtc::WebRtc*>(service); });
        toolkit::registerService(KeepAwakeService, &keepAwake_, nullptr);
        client_ = std::make_unique<ServiceClient>(server_);
        key_ = QUuid::createUuid().toString(QUuid::WithoutBraces);
        makeAccounts();
        QVERIFY(!accounts_[QStringLiteral("carol")].userUuid.isEmpty());
    }

    void cleanupTestCase() { toolkit::registerService(webrtc::WebRtcService, nullptr, nullptr); }

    // Each sees the other two; the one who leaves goes from the others' views, its place in the
    // main view taken by the next thumbnail; the teardown releases every pipeline and reports
    // nothing.
    void threeParticipants() {
        Participant alice = participant(QStringLiteral("alice")); // red
        Participant bob = participant(QStringLiteral("bob"));     // green
        Participant carol = participant(QStringLiteral("carol")); // blue
        join(alice);
        MeetingView view(*alice.state);
        view.resize(600, 400);
        view.show();
        QVERIFY(keepAwake_.enabled());
        QTRY_COMPARE(colourOf(alice.state->mesh.mainRenderer), QStringLiteral("red"));
        QCOMPARE(alice.state->mesh.mainViewId, QString());
        join(bob);
        join(carol);
        // Members are named by UserUUID and connection: one connection per page.
        QVERIFY(alice.state->room.sessionUuid() != bob.state->room.sessionUuid());

        const auto expect = [](const Participant& a, const Participant& b, const QString& colourA,
                               const QString& colourB) {
            QStringList shown{a.userUuid + u'=' + colourA, b.userUuid + u'=' + colourB};
            shown.sort();
            return shown;
        };
        QTRY_COMPARE_WITH_TIMEOUT(alice.thumbnails(), expect(bob, carol, "green", "blue"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(bob.thumbnails(), expect(alice, carol, "red", "blue"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(carol.thumbnails(), expect(alice, bob, "red", "green"), 30000);
        QCOMPARE(alice.state->mesh.peers.size(), 2);
        QCOMPARE(view.thumbnails().size(), 2);
        // The own camera fills the main view (a landscape picture), mirrored.
        QCOMPARE(view.mainVideo()->effectiveFit(), VideoFit::Cover);
        QVERIFY(view.mainVideo()->mirrored());

        // Alice watches Bob in the main view; her own video moves to the end of the thumbnails.
        const QString bobAtAlice = memberAt(alice, bob);
        const QString carolAtAlice = memberAt(alice, carol);
        alice.state->selectMainVideo(bobAtAlice);
        QCOMPARE(alice.state->mesh.thumbnailRenderers.keys(), QStringList({carolAtAlice, QString()}));
        QCOMPARE(view.mainVideo()->renderer(), alice.state->mesh.mainRenderer);
        QVERIFY(!view.mainVideo()->mirrored());

        // Bob leaves. Nothing is sent: the others notice his connections fail.
        bob.state->ending = true;
        vesk::test::await(bob.state->meetingTeardown());
        bob.state.reset();
        QTRY_COMPARE_WITH_TIMEOUT(alice.state->mesh.mainViewId, carolAtAlice, 120000);
        QCOMPARE(alice.state->mesh.thumbnailRenderers.keys(), QStringList{QString()});
        QTRY_COMPARE(colourOf(alice.state->mesh.mainRenderer), QStringLiteral("blue"));
        QTRY_COMPARE_WITH_TIMEOUT(carol.thumbnails(), QStringList{alice.userUuid + QStringLiteral("=red")},
                                  60000);
        QCOMPARE(alice.state->mesh.peers.size(), 2); // entries stay until the teardown

        for (Participant* p : {&alice, &carol}) {
            p->state->ending = true;
            vesk::test::await(p->state->meetingTeardown());
        }
        QCOMPARE(alice.errors + bob.errors + carol.errors, QStringList{});
        QTest::qWait(100);
        QCOMPARE(alice.errors + carol.errors, QStringList{});
        QVERIFY(!keepAwake_.enabled());
        QTRY_COMPARE_WITH_TIMEOUT(service()->liveMediaObjects(), 0, 15000);
    }

    // A participant whose offer is sealed under another Key ends the meeting of the one it
    // reaches, with "riwl:" and the sealing layer's text; only that one error shows.
    void foreignKeyEndsTheMeeting() {
        Participant alice = participant(QStringLiteral("alice"));
        join(alice);
        // Carol, a member of the chat, seals her answer under a Key that is not the chat's.
        const ChatMember carol = accounts_[QStringLiteral("carol")];
        SocketClient intruder;
        QUrl url = ServiceClient::url(
            server_.apiHost(), QStringLiteral("/qo/node/room/ws"),
            {{QStringLiteral("Token"), carol.token},
             {QStringLiteral("ChatUUID"), chat_},
             {QStringLiteral("UUID"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        url.setScheme(QStringLiteral("wss"));
        QVERIFY(intruder.open(url, server_.sslConfiguration()));
        const auto list = intruder.nextObject(10000);
        QVERIFY(list);
        QCOMPARE(list->value(QStringLiteral("Kind")).toInt(), 1);
        QCOMPARE(list->value(QStringLiteral("MemberList")).toArray().size(), 1);
        const QString aliceMember = list->value(QStringLiteral("MemberList")).toArray()[0].toString();
        // Alice offers to the newcomer as usual (her candidates may come first).
        std::optional<QJsonObject> offer;
        while ((offer = intruder.nextObject(10000)) && offer->value(QStringLiteral("Kind")).toInt() != 3) {
        }
        QVERIFY(offer);

        const QByteArray json = "{\"sdp\":\"v=0\",\"type\":\"answer\"}";
        const QString foreign = toHex(sealBox(QStringLiteral("another key"), chat_, carol.userUuid, json));
        intruder.send(QJsonObject{{QStringLiteral("Kind"), 4},
                                  {QStringLiteral("Member"), aliceMember},
                                  {QStringLiteral("Payload"), foreign}});
        QTRY_COMPARE_WITH_TIMEOUT(alice.pagesClosed, 1, 10000);
        QCOMPARE(alice.errors.size(), 1);
        QVERIFY2(alice.errors[0].startsWith(u"riwl:") && alice.errors[0].size() > 5,
                 qPrintable(alice.errors[0]));
        QVERIFY(alice.state->ending);

        vesk::test::await(alice.state->meetingTeardown());
        QCOMPARE(alice.errors.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(service()->liveMediaObjects(), 0, 15000);
    }

    // A room socket that the service refuses ends the start with "ri:"; what was started is
    // released by the teardown.
    void refusedRoomSocket() {
        Participant stranger = participant(QStringLiteral("alice"));
        stranger.token = QString(64, u'e');
        startState(stranger);
        QTRY_COMPARE_WITH_TIMEOUT(stranger.pagesClosed, 1, 15000);
        QCOMPARE(stranger.errors.size(), 1);
        QVERIFY2(stranger.errors[0].startsWith(u"ri:"), qPrintable(stranger.errors[0]));
        QVERIFY(stranger.state->connecting);
        vesk::test::await(stranger.state->meetingTeardown());
        QVERIFY(!keepAwake_.enabled());
        QTRY_COMPARE_WITH_TIMEOUT(service()->liveMediaObjects(), 0, 15000);
    }

    // Alice shares a window of the test's own X server and Bob sees it, then her camera again; the
    // microphone track is sent throughout. A second press during a switch is ignored. A window that
    // closes during the share brings the camera back with an error; a capture that fails keeps the
    // camera, and Bob keeps receiving Alice's audio.
    void screenShareSwitch() {
        vesk::test::PrivateDisplay display;
        if (!display.start())
            QSKIP(qPrintable(display.errorString()));
        Display* x = XOpenDisplay(display.display().constData());
        QVERIFY(x);
        const auto closeX = qScopeGuard([x] { XCloseDisplay(x); });
        const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 320, 240, 0, 0, 0xff00ff);
        XMapWindow(x, window);
        XSync(x, False);

        Participant alice = participant(QStringLiteral("alice"));
        Participant bob = participant(QStringLiteral("bob"));
        join(alice);
        join(bob);
        const auto aliceAtBob = [&] {
            return bob.state->mesh.thumbnailRenderers.value(memberAt(bob, alice));
        };
        const QString camera = colourOf(alice.state->mesh.mainRenderer);
        QVERIFY(camera != u"none" && camera != u"magenta");
        QTRY_COMPARE_WITH_TIMEOUT(colourOf(aliceAtBob()), camera, 30000);
        const webrtc::TrackPtr microphone = alice.state->mesh.localStream->getAudioTracks().first();
        const auto sendsMicrophone = [&] {
            for (const auto& [member, entry] : alice.state->mesh.peers.entries())
                if (entry->audioSender->track() != microphone)
                    return false;
            return !microphone->ended();
        };

        alice.pick = QStringLiteral("window:%1").arg(quint64(window));
        QCoro::Task<void> first = alice.state->switchCameraOrScreen();
        vesk::test::await(alice.state->switchCameraOrScreen());
        vesk::test::await(std::move(first));
        QCOMPARE(alice.picks, 1);
        QCOMPARE(alice.errors, QStringList{});
        QCOMPARE(alice.state->facingMode, QStringLiteral("environment"));
        QTRY_COMPARE_WITH_TIMEOUT(colourOf(aliceAtBob()), QStringLiteral("magenta"), 20000);
        QTRY_COMPARE(colourOf(alice.state->mesh.mainRenderer), QStringLiteral("magenta"));
        QVERIFY(sendsMicrophone());

        // Back to the camera, without the picker.
        vesk::test::await(alice.state->switchCameraOrScreen());
        QCOMPARE(alice.picks, 1);
        QCOMPARE(alice.state->facingMode, QStringLiteral("user"));
        QTRY_VERIFY_WITH_TIMEOUT(colourOf(aliceAtBob()) != u"magenta" && colourOf(aliceAtBob()) != u"none",
                                 20000);
        QVERIFY(sendsMicrophone());

        // The shared window closes: the camera comes back and Alice is told.
        vesk::test::await(alice.state->switchCameraOrScreen());
        QVERIFY2(alice.errors.isEmpty(), qPrintable(alice.errors.join(u'|')));
        QCOMPARE(alice.state->facingMode, QStringLiteral("environment"));
        QTRY_COMPARE(colourOf(alice.state->mesh.mainRenderer), QStringLiteral("magenta"));
        QTRY_COMPARE_WITH_TIMEOUT(colourOf(aliceAtBob()), QStringLiteral("magenta"), 20000);
        XDestroyWindow(x, window);
        XSync(x, False);
        QTRY_COMPARE_WITH_TIMEOUT(alice.errors.size(), 1, 10000);
        QVERIFY2(alice.errors[0].contains(u"gone"), qPrintable(alice.errors[0]));
        QCOMPARE(alice.state->facingMode, QStringLiteral("user"));
        QTRY_VERIFY_WITH_TIMEOUT(colourOf(aliceAtBob()) != u"magenta" && colourOf(aliceAtBob()) != u"none",
                                 20000);
        QVERIFY(sendsMicrophone());

        // Picking the window that is gone fails the capture: the camera stays, the audio flows.
        const webrtc::TrackPtr cameraTrack = alice.state->mesh.localStream->getVideoTracks().first();
        const webrtc::TrackPtr heard = aliceAtBob()->srcObject()->getAudioTracks().value(0);
        QVERIFY(heard);
        vesk::test::await(alice.state->switchCameraOrScreen());
        QCOMPARE(alice.errors.size(), 2);
        QCOMPARE(alice.errors[1], QStringLiteral("The window to share is gone"));
        QCOMPARE(alice.state->facingMode, QStringLiteral("user"));
        QCOMPARE(alice.state->mesh.localStream->getVideoTracks().first(), cameraTrack);
        QVERIFY(!cameraTrack->ended());
        QVERIFY(sendsMicrophone());
        const quint64 before = heard->buffersReceived();
        QTRY_VERIFY_WITH_TIMEOUT(heard->buffersReceived() > before + 20, 5000);
        QCOMPARE(alice.pagesClosed + bob.pagesClosed, 0);

        for (Participant* p : {&alice, &bob}) {
            p->state->ending = true;
            vesk::test::await(p->state->meetingTeardown());
        }
        QTRY_COMPARE_WITH_TIMEOUT(service()->liveMediaObjects(), 0, 15000);
    }

private:
    webrtc::WebRtc* service() { return toolkit::service<webrtc::WebRtc>(webrtc::WebRtcService); }

    // Alice creates the chat, Bob and Carol join it.
    void makeAccounts() {
        for (const QString name : {"alice", "bob", "carol"}) {
            ChatMember account;
            account.token = server_.signIn(name + QStringLiteral("@example.org"));
            if (chat_.isEmpty()) {
                const QJsonObject created =
                    client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), account.token}})
                        .json()
                        .object();
                chat_ = created[QStringLiteral("ChatUUID")].toString();
                account.userUuid = created[QStringLiteral("UserUUID")].toString();
            } else {
                account.userUuid =
                    client_
                        ->verb(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), account.token},
                                                            {QStringLiteral("ChatUUID"), chat_},
                                                            {QStringLiteral("UserToken"), QString()}})
                        .json()[QStringLiteral("UserUUID")]
                        .toString();
            }
            accounts_[name] = account;
        }
    }

    Participant participant(const QString& name) {
        Participant p;
        p.name = name;
        p.token = accounts_[name].token;
        p.userUuid = accounts_[name].userUuid;
        return p;
    }

    void join(Participant& p) {
        startState(p);
        QTRY_VERIFY_WITH_TIMEOUT(!p.state->connecting || !p.errors.isEmpty(), 20000);
        QCOMPARE(p.errors, QStringList{});
        QVERIFY(p.state->mesh.mainRenderer);
    }

    void startState(Participant& p) {
        ChatRow chat;
        chat.chatUuid = chat_;
        chat.userUuid = p.userUuid;
        chat.key = key_;
        MeetingHooks hooks;
        hooks.showError = [&p](QString text) -> QCoro::Task<void> {
            p.errors << text;
            co_return;
        };
        hooks.closePage = [&p] { ++p.pagesClosed; };
        hooks.pickShareSource = [&p]() -> QCoro::Task<std::optional<QString>> {
            ++p.picks;
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // A copy: GCC 12 moves from a co_return'ed member.
            std::optional<QString> answer = p.pick;
            co_return answer;
        };
        p.state = std::make_unique<MeetingState>(MeetingParams{p.token, chat}, hooks);
        p.state->startMeeting();
    }

    static QString memberAt(const Participant& viewer, const Participant& shown) {
        for (const QString& key : viewer.state->mesh.thumbnailRenderers.keys())
            if (key.startsWith(shown.userUuid + u':'))
                return key;
        return {};
    }

    TurnRelay relay_;
    DevServerProcess server_;
    std::unique_ptr<ServiceClient> client_;
    CountingKeepAwake keepAwake_;
    QString chat_;
    QString key_;
    QHash<QString, ChatMember> accounts_;
};

QTEST_MAIN(TestMeeting)
#include "tst_meeting.moc"
