// The meeting page on the offscreen platform, over a WebRTC service whose camera never answers:
// back refused, the actions by keyboard under their names, the chat sheet and the first error that
// closes it and then the page, the keep-awake request, and the fit of a video view.
#include "engine/test_support.h"
#include "meetings/meeting_view.h"
#include "screens/home/home_icons.h"
#include "screens/meeting/meeting_chat_sheet.h"
#include "screens/meeting/meeting_screen.h"
#include "screens/meeting/share_source_screen.h"
#include "toolkit/binding.h"
#include "ui/navigator.h"

#include <QLineEdit>
#include <QtTest>

#include <chrono>
#include <qcorotimer.h>

using namespace vesk;

namespace {

class CountingKeepAwake final : public KeepAwake {
public:
    void enable() override { on = true; }
    void disable() override { on = false; }
    bool enabled() const override { return on; }
    bool on = false;
};

// Shows one fixed picture.
class StillRenderer final : public webrtc::VideoRenderer {
public:
    explicit StillRenderer(QImage frame) : frame_(std::move(frame)) {}
    QCoro::Task<void> initialize() override { co_return; }
    void setSrcObject(webrtc::StreamPtr stream) override { stream_ = std::move(stream); }
    webrtc::StreamPtr srcObject() const override { return stream_; }
    QImage currentFrame() const override { return frame_; }
    QSize videoSize() const override { return frame_.size(); }
    quint64 framesRendered() const override { return 1; }
    int addFrameListener(std::function<void()>) override { return 1; }
    void removeFrameListener(int) override {}
    void dispose() override { stream_.reset(); }

private:
    QImage frame_;
    webrtc::StreamPtr stream_;
};

// The camera is still starting for as long as a test runs.
class WaitingWebRtc final : public webrtc::WebRtc {
public:
    QCoro::Task<webrtc::StreamPtr> getUserMedia(webrtc::MediaConstraints) override {
        co_await QCoro::sleepFor(std::chrono::hours(1));
        co_return std::make_shared<webrtc::MediaStream>();
    }
    QCoro::Task<webrtc::StreamPtr> getDisplayMedia(webrtc::MediaConstraints) override {
        throw std::runtime_error("not here");
    }
    QCoro::Task<webrtc::PeerConnectionPtr> createPeerConnection(webrtc::RtcConfiguration) override {
        throw std::runtime_error("not here");
    }
    std::shared_ptr<webrtc::VideoRenderer> createVideoRenderer() override {
        return std::make_shared<StillRenderer>(QImage());
    }
    int liveMediaObjects() const override { return 0; }
};

class NoSources final : public capture::DesktopCapturer {
public:
    QCoro::Task<QList<capture::CaptureSource>> getSources(QList<capture::SourceKind>) override {
        co_return QList<capture::CaptureSource>{};
    }
    void updateSources(QList<capture::SourceKind>) override {}
    int subscribe(capture::SourceChange, Listener) override { return 1; }
    QCoro::Task<void> cancel(int) override { co_return; }
};

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestMeetingScreen : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        toolkit::registerService(webrtc::WebRtcService, &rtc_, nullptr);
        toolkit::registerService(KeepAwakeService, &keepAwake_, nullptr);
    }

    void cleanupTestCase() {
        toolkit::registerService(webrtc::WebRtcService, nullptr, nullptr);
        toolkit::registerService(KeepAwakeService, nullptr, nullptr);
    }

    // Escape does not close the page; Tab walks the chat, switch and leave actions and the main
    // video, each under a name; the switch names what it would do; the keep-awake request lasts
    // as long as the page.
    void keyboardAndNames() {
        Navigator navigator;
        navigator.addWidget(new QWidget);
        navigator.resize(900, 600);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowActive(&navigator));
        ChatScreenParams params;
        params.chat.chatName = QStringLiteral("<i>Team</i>");
        auto* page = new MeetingScreen(params, {});
        QCoro::Task<QVariant> shown = navigator.push(page);
        QVERIFY(keepAwake_.enabled());
        QTest::keyClick(&navigator, Qt::Key_Escape);
        QCOMPARE(navigator.top(), page);

        auto* chat = page->findChild<GlyphButton*>(QStringLiteral("meetingChatButton"));
        auto* toggle = page->findChild<GlyphButton*>(QStringLiteral("meetingSwitchButton"));
        auto* leave = page->findChild<GlyphButton*>(QStringLiteral("meetingLeaveButton"));
        QVERIFY(chat && toggle && leave);
        chat->setFocus();
        QStringList walked;
        for (int i = 0; i < 4; ++i) {
            walked << QApplication::focusWidget()->accessibleName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(walked, QStringList({"Chat", "Share screen", "Leave", "Main video"}));
        QCOMPARE(toggle->glyph(), Glyph::Screen);
        page->state().facingMode = QStringLiteral("environment");
        page->state().stateUpdated();
        QCOMPARE(toggle->glyph(), Glyph::VideoChat);
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Use camera"));

        // Leaving by keyboard closes the page without a result.
        leave->setFocus();
        QTest::keyClick(leave, Qt::Key_Return);
        QVERIFY(!vesk::test::await(std::move(shown)).isValid());
        QTRY_VERIFY(!keepAwake_.enabled());
    }

    // The chat sheet takes 60 % of the window's height and the keyboard; Escape closes it. The
    // first meeting error closes the open sheet first, then the page, and a second shows nothing.
    void chatSheetAndErrors() {
        QWidget window;
        window.resize(800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QStringList shownErrors;
        QStringList order;
        MeetingScreenOptions options;
        options.chatPane = [](ChatScreenParams params) -> QWidget* {
            auto* pane = new QLineEdit;
            pane->setObjectName(QStringLiteral("fakeChat"));
            pane->setText(params.inMeeting ? QStringLiteral("in meeting") : QStringLiteral("plain"));
            return pane;
        };
        options.hooks.showError = [&shownErrors](QString text) -> QCoro::Task<void> {
            shownErrors << text;
            co_return;
        };
        MeetingScreen* page = nullptr;
        options.hooks.closePage = [&order, &page] {
            const bool sheetShown = page->chatSheet() && page->chatSheet()->isVisible();
            order << (sheetShown ? QStringLiteral("page with sheet") : QStringLiteral("page"));
        };
        page = new MeetingScreen({}, options, &window);
        page->resize(window.size());
        page->show();

        auto* chat = page->findChild<GlyphButton*>(QStringLiteral("meetingChatButton"));
        chat->setFocus();
        QTest::keyClick(chat, Qt::Key_Space);
        QVERIFY(page->state().chatSheetOpen);
        MeetingChatSheet* sheet = page->chatSheet();
        QVERIFY(sheet);
        QCOMPARE(sheet->panel()->height(), 360);
        auto* pane = qobject_cast<QLineEdit*>(sheet->content());
        QCOMPARE(pane->text(), QStringLiteral("in meeting"));
        QCOMPARE(QApplication::focusWidget(), pane);
        QTest::keyClick(pane, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), pane);
        QTest::keyClick(pane, Qt::Key_Escape);
        QTRY_VERIFY(!page->chatSheet());
        QVERIFY(!page->state().chatSheetOpen);
        QCOMPARE(QApplication::focusWidget(), chat);

        QTest::keyClick(chat, Qt::Key_Return);
        QVERIFY(page->chatSheet());
        page->state().reportMeetingError(QStringLiteral("riwd:closed"));
        page->state().reportMeetingError(QStringLiteral("riwd:again"));
        QTRY_COMPARE(order, QStringList{QStringLiteral("page")});
        QCOMPARE(shownErrors, QStringList{QStringLiteral("riwd:closed")});
        QVERIFY(!page->state().chatSheetOpen);
        delete page;
        QTRY_VERIFY(!keepAwake_.enabled());
    }

    // The switch opens the picker above the page; an error of the meeting meanwhile closes both,
    // and the switch changes nothing.
    void errorWhilePicking() {
        Navigator navigator;
        auto* root = new QWidget;
        navigator.addWidget(root);
        navigator.resize(900, 600);
        navigator.show();
        NoSources capturer;
        QStringList shownErrors;
        MeetingScreenOptions options;
        options.capturer = &capturer;
        options.hooks.showError = [&shownErrors](QString text) -> QCoro::Task<void> {
            shownErrors << text;
            co_return;
        };
        auto* page = new MeetingScreen({}, options);
        QCoro::Task<QVariant> shown = navigator.push(page);
        QCoro::Task<void> switching = page->state().switchCameraOrScreen();
        QTRY_VERIFY(qobject_cast<ShareSourceScreen*>(navigator.top()));
        QVERIFY(page->state().switching);
        page->state().reportMeetingError(QStringLiteral("riwd:closed"));
        QVERIFY(!vesk::test::await(std::move(shown)).isValid());
        vesk::test::await(std::move(switching));
        QCOMPARE(navigator.top(), root);
        QCOMPARE(shownErrors, QStringList{QStringLiteral("riwd:closed")});
    }

    // Without a chosen fit a landscape picture covers the view and a portrait one is contained;
    // a chosen fit holds whatever the picture.
    void videoFit_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("fit"); // -1: automatic
        QTest::addColumn<bool>("cornerCovered");
        QTest::newRow("landscape, automatic") << QSize(160, 90) << -1 << true;
        QTest::newRow("portrait, automatic") << QSize(90, 160) << -1 << false;
        QTest::newRow("square, automatic") << QSize(100, 100) << -1 << true;
        QTest::newRow("landscape, contain") << QSize(160, 90) << int(VideoFit::Contain) << false;
        QTest::newRow("portrait, cover") << QSize(90, 160) << int(VideoFit::Cover) << true;
    }

    void videoFit() {
        QFETCH(QSize, picture);
        QFETCH(int, fit);
        QFETCH(bool, cornerCovered);
        VideoView view;
        view.resize(120, 120);
        view.setRenderer(std::make_shared<StillRenderer>(filled(picture, Qt::red)));
        view.setFit(fit < 0 ? std::nullopt : std::optional<VideoFit>(VideoFit(fit)));
        const QImage drawn = view.grab().toImage();
        QCOMPARE(drawn.pixelColor(1, 1) == QColor(Qt::red), cornerCovered);
        QCOMPARE(drawn.pixelColor(60, 60), QColor(Qt::red));
    }

    // The main video's first tap gives the opposite of the automatic fit, later taps alternate,
    // and another main video returns to the automatic fit.
    void cycleFit() {
        MeetingState state({});
        state.mesh.mainRenderer = std::make_shared<StillRenderer>(filled({160, 90}, Qt::red));
        state.mesh.thumbnailRenderers.insert(QStringLiteral("m:1"),
                                             std::make_shared<StillRenderer>(filled({90, 160}, Qt::blue)));
        state.cycleMainVideoFit();
        QCOMPARE(state.fitOverride, std::optional<VideoFit>(VideoFit::Contain));
        state.cycleMainVideoFit();
        QCOMPARE(state.fitOverride, std::optional<VideoFit>(VideoFit::Cover));
        state.selectMainVideo(QStringLiteral("m:1"));
        QVERIFY(!state.fitOverride);
        state.cycleMainVideoFit();
        QCOMPARE(state.fitOverride, std::optional<VideoFit>(VideoFit::Cover));
    }

private:
    WaitingWebRtc rtc_;
    CountingKeepAwake keepAwake_;
};

QTEST_MAIN(TestMeetingScreen)
#include "tst_meeting_screen.moc"
