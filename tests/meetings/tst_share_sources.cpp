// The share-source picker: its state over a fake capturer (the order of its steps, its change
// events, closing early), the page by keyboard, and the X11 capturer against a private X server
// with and without a window manager.
#include "engine/test_support.h"
#include "meetings/private_display.h"
#include "plugins/rtc_peer/gst/capture_sources.h"
#include "plugins/rtc_peer/rtc_peer_service.h"
#include "screens/meeting/share_source_screen.h"
#include "screens/meeting/share_source_state.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <QColor>
#include <QScopeGuard>
#include <QtTest>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <qcorotimer.h>

// Xlib's macros (Status, Bool) break Qt headers included after it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace vesk;
using namespace vesk::capture;
using vesk::test::await;

namespace {

// Tests the share-source picker from three sides: state logic over a scripted capturer, the page
// driven by key presses, and a real capturer on a private X server. In the first two, a test fills
// the fake's listing, lets the state or page load it, and checks the model rows and the fake's
// counters; the change and early-close tests also push events by hand. Loads and cancels need the
// event loop, so results are polled, and a check made before the loop runs proves that nothing has
// happened yet. The X11 test acts as another application, opening, renaming and destroying windows
// through its own connection while the capturer is polled.
CaptureSource source(const QString& id, const QString& name, QColor colour = {}) {
    CaptureSource made;
    made.id = id;
    made.name = name;
    made.kind = id.startsWith(u"window") ? SourceKind::Window : SourceKind::Screen;
    // Without a colour the thumbnail stays a null image, which suits tests that compare only names
    // and ids.
    if (colour.isValid()) {
        made.thumbnail = QImage(32, 24, QImage::Format_RGB32);
        made.thumbnail.fill(colour);
    }
    return made;
}

// Answers after a zero-delay suspension, like the real capturer's worker.
class FakeCapturer final : public DesktopCapturer {
public:
    QCoro::Task<QList<CaptureSource>> getSources(QList<SourceKind> kinds) override {
        // Counted before the suspension, so a test can see that a listing was asked for while its
        // answer is still pending.
        ++listings;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Thrown inside the coroutine, so the exception reaches whoever awaits the task, not the
        // plain call.
        if (kinds != QList<SourceKind>{SourceKind::Screen, SourceKind::Window})
            throw std::runtime_error("both kinds are asked for");
        const QList<CaptureSource> answer = listing;
        co_return answer;
    }
    // Only counts: no listener hears of a refresh, so tests raise changes themselves through
    // tell().
    void updateSources(QList<SourceKind>) override { ++updates; }
    int subscribe(SourceChange change, Listener listener) override {
        // Fails synchronously, before anything is recorded, so a refused capturer holds no
        // listener.
        if (refuse)
            throw std::runtime_error("the display went away");
        subscribed << change;
        // Ids start at 1 and are never reused, so a cancelled id cannot match a later
        // subscription.
        listeners[++last] = {change, std::move(listener)};
        return last;
    }
    QCoro::Task<void> cancel(int subscription) override {
        // The listener stays registered until this suspension ends, so an event told right after a
        // cancel was requested still reaches it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        cancelled << subscription;
        listeners.erase(subscription);
    }
    void tell(SourceChange change, const CaptureSource& source) {
        // Iterates over a copy, because a listener may subscribe or cancel while it runs, and that
        // would change the map under the loop.
        for (const auto& [id, entry] : std::map(listeners))
            if (entry.first == change)
                entry.second(source);
    }

    QList<CaptureSource> listing;
    int listings = 0;
    int updates = 0;
    bool refuse = false;
    QList<SourceChange> subscribed;
    QList<int> cancelled;
    std::map<int, std::pair<SourceChange, Listener>> listeners;
    int last = 0;
};

QStringList namesOf(const ShareSourceModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.at(row)->name;
    return names;
}

// Classifies by the centre pixel, away from borders and window frames. The wide limits absorb
// scaling and video conversion: (255, 0, 0) is "red", while (200, 100, 0) fails the low test for
// green and comes back as "#c86400", which a failed comparison then prints.
QString colourName(const QImage& image) {
    // A picture that has not arrived yet gives a name no test expects, so a polling check simply
    // tries again.
    if (image.isNull())
        return QStringLiteral("none");
    const QColor colour = image.pixelColor(image.width() / 2, image.height() / 2);
    const auto high = [](int value) { return value > 180; };
    const auto low = [](int value) { return value < 80; };
    if (high(colour.red()) && low(colour.green()) && low(colour.blue()))
        return QStringLiteral("red");
    if (low(colour.red()) && high(colour.green()) && low(colour.blue()))
        return QStringLiteral("green");
    return colour.name();
}

// A top-level window of one colour with an ICCCM name and, optionally, an EWMH name.
Window openWindow(Display* x, unsigned long colour, const char* name, const char* netName = nullptr) {
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 20, 20, 200, 150, 0, 0, colour);
    XStoreName(x, window, name);
    // Left unset, the window has just its ICCCM name, which is the case that exercises the
    // fallback.
    if (netName) {
        // Format 8 means the length is counted in bytes, not characters: the check mark in "red ✓"
        // takes three, so that name is 7 long.
        XChangeProperty(x, window, XInternAtom(x, "_NET_WM_NAME", False),
                        XInternAtom(x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(netName), int(strlen(netName)));
    }
    XMapWindow(x, window);
    // Waits until the server has handled the requests; otherwise another connection could look
    // before the window exists.
    XSync(x, False);
    return window;
}

} // namespace

// Each test that needs a fake takes a new one, so counters and subscription ids start from zero
// and the tests do not depend on their order.
class TestShareSources : public QObject {
    Q_OBJECT

private slots:
    // Subscriptions at once in their order; the first listing 100 ms later, its cards 100 ms after
    // the answer; then a refresh every 3 s.
    void stepsOfTheFirstLoad() {
        FakeCapturer& capturer = freshCapturer();
        capturer.listing = {source("screen", "Screen", Qt::blue), source("window:7", "Editor")};
        ShareSourceState state(&capturer);
        state.loadShareSources();
        QCOMPARE(capturer.subscribed,
                 (QList<SourceChange>{SourceChange::Added, SourceChange::NameChanged,
                                      SourceChange::ThumbnailChanged, SourceChange::Removed}));
        QCOMPARE(state.subscriptions.size(), 4);
        // Still zero because loadShareSources() has returned but the event loop has not run since.
        QCOMPARE(capturer.listings, 0);
        QTRY_COMPARE(capturer.listings, 1);
        QTRY_VERIFY(state.refreshTimer);
        QCOMPARE(state.refreshTimer->interval(), 3000);
        QVERIFY(state.refreshTimer->isActive());
        // The timer exists before the cards do, so this check must fall in the gap between the
        // answer and the filling of the model.
        QCOMPARE(state.sources.rowCount(), 0);
        QTRY_COMPARE(namesOf(state.sources), QStringList({"Screen", "Editor"}));
        // Called directly instead of waiting for the timer; a count of exactly 1 also shows that
        // the timer has not fired yet.
        state.requestShareSourceUpdate();
        QCOMPARE(capturer.updates, 1);
    }

    // A new source goes to the end; a renamed or repainted one keeps its place; a removed one goes.
    void changeEvents() {
        FakeCapturer& capturer = freshCapturer();
        capturer.listing = {source("screen", "Screen"), source("window:7", "Editor"),
                            source("window:9", "Mail")};
        ShareSourceState state(&capturer);
        state.loadShareSources();
        // The events below refer to listed ids, so the first listing must be in the model before
        // they are told.
        QTRY_COMPARE(state.sources.rowCount(), 3);
        capturer.tell(SourceChange::Added, source("window:11", "Terminal"));
        capturer.tell(SourceChange::NameChanged, source("window:7", "Editor - notes.txt"));
        capturer.tell(SourceChange::ThumbnailChanged, source("window:9", "Mail", Qt::green));
        capturer.tell(SourceChange::Removed, source("screen", "Screen"));
        QCOMPARE(namesOf(state.sources), QStringList({"Editor - notes.txt", "Mail", "Terminal"}));
        // Removing the screen moved every row up by one, so Mail is now at row 1, carrying the new
        // picture.
        QCOMPARE(state.sources.at(1)->thumbnail.pixelColor(0, 0), QColor(Qt::green));
        QCOMPARE(state.sources.ids(), QStringList({"window:7", "window:9", "window:11"}));
    }

    // Closed before the first load ran: no listing, no timer, events ignored; the subscriptions
    // end after a zero delay, in their order.
    void closedBeforeTheFirstLoad() {
        FakeCapturer& capturer = freshCapturer();
        capturer.listing = {source("screen", "Screen")};
        auto state = std::make_unique<ShareSourceState>(&capturer);
        state->loadShareSources();
        // Copied first, so the comparison below does not depend on what closing leaves in the
        // state.
        const QList<int> subscriptions = state->subscriptions;
        state->disposeShareSourceScreen();
        QVERIFY(!state->refreshTimer);
        // The cancels have not run yet, so this event really is delivered and the state itself has
        // to ignore it.
        capturer.tell(SourceChange::Added, source("window:3", "Late"));
        QCOMPARE(state->sources.rowCount(), 0);
        QCOMPARE(capturer.cancelled, QList<int>{});
        QTRY_COMPARE(capturer.cancelled, subscriptions);
        // Longer than the 100 ms before the first listing, so a load that survived the closing
        // would show up here.
        QTest::qWait(300);
        QCOMPARE(capturer.listings, 0);
        QVERIFY(!state->refreshTimer);
        QCOMPARE(state->sources.rowCount(), 0);
    }

    // A capturer that cannot be followed shows "ss:" with its text.
    void subscribeFailureIsShown() {
        FakeCapturer& capturer = freshCapturer();
        capturer.refuse = true;
        // Declared before the state, so it is destroyed after it and the context pointer stays
        // valid for the state's whole life.
        QWidget window;
        window.resize(400, 300);
        window.show();
        ShareSourceState state(&capturer);
        state.context = &window;
        state.loadShareSources();
        QTRY_VERIFY(window.findChild<ErrorDialog*>());
        QCOMPARE(window.findChild<ErrorDialog*>()->text(), QStringLiteral("ss:the display went away"));
    }

    // Tab reaches the back arrow and the cards; Enter picks the current card, and the page pops
    // with its id; the back arrow and Escape pop without a result. Names are plain text.
    void pageByKeyboard() {
        FakeCapturer& capturer = freshCapturer();
        capturer.listing = {source("screen", "<b>Screen</b>"), source("window:7", "Editor")};
        Navigator navigator;
        // A page underneath, so the pushed pages have something to pop back to.
        navigator.addWidget(new QWidget);
        navigator.resize(800, 600);
        navigator.show();
        QVERIFY(QTest::qWaitForWindowActive(&navigator));

        auto* page = new ShareSourceScreen(&capturer);
        // The task finishes when the page pops and carries its result, so it is kept and awaited
        // only after the keys are sent.
        QCoro::Task<QVariant> picked = navigator.push(page);
        QTRY_COMPARE(page->list()->model()->rowCount(), 2);
        QCOMPARE(page->list()->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("<b>Screen</b>"));
        auto* back = page->findChild<QWidget*>(QStringLiteral("backButton"));
        QVERIFY(back);
        QCOMPARE(back->accessibleName(), QStringLiteral("Back"));
        page->findChild<QWidget*>(QStringLiteral("backButton"))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), page->list());
        // Moves from the first card to the second, which is why the expected result is window:7.
        QTest::keyClick(page->list(), Qt::Key_Right);
        QTest::keyClick(page->list(), Qt::Key_Return);
        QCOMPARE(await(std::move(picked)).toString(), QStringLiteral("window:7"));

        auto* second = new ShareSourceScreen(&capturer);
        QCoro::Task<QVariant> closed = navigator.push(second);
        second->findChild<QWidget*>(QStringLiteral("backButton"))->setFocus();
        // Pressed without waiting for the cards, so the page also closes before its list is
        // filled.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(!await(std::move(closed)).isValid());

        auto* third = new ShareSourceScreen(&capturer);
        QCoro::Task<QVariant> escaped = navigator.push(third);
        // Waits for the cards, so Escape is tested with the focus in a filled list.
        QTRY_COMPARE(third->list()->model()->rowCount(), 2);
        third->list()->setFocus();
        QTest::keyClick(third->list(), Qt::Key_Escape);
        QVERIFY(!await(std::move(escaped)).isValid());
    }

private:
    // Like the app's service, a capturer outlives the pages that used it: their cancels run after
    // they closed.
    FakeCapturer& freshCapturer() { return capturers_.emplace_back(); }
    // A list keeps its elements in place as it grows, so references handed out by freshCapturer()
    // stay valid.
    std::list<FakeCapturer> capturers_;

private slots:
    // Without a window manager only the screen is offered. With one, windows come with their
    // names (EWMH first, else ICCCM) and pictures; a window opened is added, a renamed one
    // changes in place, a closed one is removed; and the id of a listed window captures it.
    void x11Capturer() {
        vesk::test::PrivateDisplay display;
        if (!display.start(QStringLiteral("640x480x24")))
            QSKIP(qPrintable(display.errorString()));
        Display* x = XOpenDisplay(display.display().constData());
        QVERIFY(x);
        // Declared after the private display, so the connection closes before the server goes
        // away.
        const auto closeX = qScopeGuard([x] { XCloseDisplay(x); });
        // Opened before any window manager runs, so the single-entry listing below proves that an
        // existing window is left out.
        const Window red = openWindow(x, 0xff0000, "red (icccm)", "red \xe2\x9c\x93");

        std::unique_ptr<DesktopCapturer> capturer(rtc::createDesktopCapturer());
        const QList<SourceKind> both{SourceKind::Screen, SourceKind::Window};
        QList<CaptureSource> listed = await(capturer->getSources(both));
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed[0].kind, SourceKind::Screen);
        QCOMPARE(listed[0].id, QStringLiteral("screen"));
        QVERIFY(!listed[0].thumbnail.isNull());

        QVERIFY2(display.startWindowManager(), qPrintable(display.errorString()));
        // Reads the listing by reference, so each call sees the latest answer.
        const auto windowIds = [&] {
            QStringList ids;
            for (const CaptureSource& source : listed)
                if (source.kind == SourceKind::Window)
                    ids << source.id;
            return ids;
        };
        const QString redId = CaptureSourceId::forWindow(quint32(red));
        // The comma expression lists again on every retry, since the window manager needs time to
        // take over the existing window.
        QTRY_VERIFY_WITH_TIMEOUT((listed = await(capturer->getSources(both)), windowIds().contains(redId)),
                                 10000);
        // An unknown id gives an empty source, whose null thumbnail reads as "none", so the
        // polling below continues instead of failing.
        const auto found = [&](const QString& id) {
            for (const CaptureSource& source : listed)
                if (source.id == id)
                    return source;
            return CaptureSource{};
        };
        QCOMPARE(found(redId).name, QString::fromUtf8("red \xe2\x9c\x93"));
        QTRY_COMPARE_WITH_TIMEOUT(
            (listed = await(capturer->getSources(both)), colourName(found(redId).thumbnail)),
            QStringLiteral("red"), 5000);

        QStringList events;
        // The label is captured by value because the parameter is gone once the listener is
        // returned; the event list is shared by reference.
        const auto record = [&events](const char* what) {
            return [&events, what](const CaptureSource& source) {
                events << QString::fromLatin1(what) + u' ' + source.name;
            };
        };
        const QList<int> subscriptions{capturer->subscribe(SourceChange::Added, record("added")),
                                       capturer->subscribe(SourceChange::NameChanged, record("renamed")),
                                       capturer->subscribe(SourceChange::Removed, record("removed"))};
        const Window green = openWindow(x, 0x00ff00, "green");
        // Each retry asks for another update, as changes are noticed by comparing listings and may
        // take more than one round.
        QTRY_VERIFY_WITH_TIMEOUT((capturer->updateSources(both), events.contains(u"added green")), 10000);
        // Changes the ICCCM name alone, which is enough here because this window has no EWMH name
        // to take precedence.
        XStoreName(x, green, "green, renamed");
        XSync(x, False);
        QTRY_VERIFY_WITH_TIMEOUT((capturer->updateSources(both), events.contains(u"renamed green, renamed")),
                                 10000);
        XDestroyWindow(x, red);
        XSync(x, False);
        QTRY_VERIFY_WITH_TIMEOUT(
            (capturer->updateSources(both), events.contains(QString::fromUtf8("removed red \xe2\x9c\x93"))),
            10000);
        // The listeners refer to the local event list, which is destroyed before the capturer, so
        // they must be ended here.
        for (const int subscription : subscriptions)
            await(capturer->cancel(subscription));

        // The id the picker returns is the one display capture takes for that window.
        const QString greenId = CaptureSourceId::forWindow(quint32(green));
        const auto described = rtc::displaySource(greenId, rtc::FrameRateRange{15, 30});
        QVERIFY(described);
        QCOMPARE(described->window, quint32(green));
        std::unique_ptr<webrtc::WebRtc> rtc(rtc::createRtcPeerService());
        webrtc::MediaConstraints constraints;
        constraints.video = webrtc::VideoConstraints{};
        constraints.video->exactDeviceId = greenId;
        const webrtc::StreamPtr stream = await(rtc->getDisplayMedia(constraints));
        const auto renderer = rtc->createVideoRenderer();
        renderer->setSrcObject(stream);
        // Polls until a frame of the window arrives; the colour proves that the id led to this
        // window and not to the whole screen.
        QTRY_COMPARE_WITH_TIMEOUT(colourName(renderer->currentFrame()), QStringLiteral("green"), 10000);
        renderer->dispose();
        stream->dispose();
        // Polled because disposed media objects may take a moment to go; reaching zero shows that
        // nothing still holds the capture.
        QTRY_COMPARE_WITH_TIMEOUT(rtc->liveMediaObjects(), 0, 10000);
    }
};

QTEST_MAIN(TestShareSources)
#include "tst_share_sources.moc"
