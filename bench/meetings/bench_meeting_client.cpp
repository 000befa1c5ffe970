// The CPU share of one meeting client with the meeting page drawn: four participants of one chat,
// each a process of its own (this one and three helpers of the same program), through the local
// chat service's room socket and a local TURN relay, relay only, test pictures at 640 x 480 and
// 30 frames/s. Only this process is measured: its main video and three thumbnails drawn on the
// offscreen platform (budget: under 60 % of one core). Baseline in the same run: the same client
// with the page hidden, receiving and sending the same media without drawing it.
// Usage: bench_meeting_client [seconds]
#include "devserver/service_client.h"
#include "meetings/meeting_state.h"
#include "meetings/meeting_view.h"
#include "meetings/turn_relay.h"
#include "plugins/rtc_peer/rtc_peer_service.h"

#include "core/app_config.h"
#include "toolkit/binding.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <sys/resource.h>

using namespace vesk;
using namespace vesk::testing;

namespace {

// Counts the paints of the views it watches.
class PaintCounter final : public QObject {
public:
    // Set back to 0 at the start of each measurement, so it covers one timed window and not the
    // paints before it.
    int paints = 0;

protected:
    // Counts before the view handles the event and returns the base class's false, so the view
    // still gets the event and paints as usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Satisfies the meeting's keep-awake service without touching the machine; enabled() stays false
// even after enable().
class NoKeepAwake final : public KeepAwake {
public:
    void enable() override {}
    void disable() override {}
    bool enabled() const override { return false; }
};

// User plus system time of all threads of this process, in milliseconds: 2 s and 500000 µs give
// 2500. RUSAGE_SELF leaves out child processes, which keeps the three helpers out of the figure.
double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Runs the event loop, sleeping between events, for this long. (processEvents with a time limit
// would poll without sleeping and so measure itself.)
void idle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The condition is tested before the clock, so one that already holds returns true without
// waiting. Otherwise it is tested again after each 50 ms slice of the event loop, and a timeout
// can be noticed about one slice late.
bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        idle(50);
    }
    return true;
}

// Returns the state with its meeting already started, so the services must be registered first.
// Errors go to stderr and finish at once, since nobody is there to dismiss a message.
std::unique_ptr<MeetingState> startParticipant(const QString& token, const ChatRow& chat) {
    MeetingHooks hooks;
    hooks.showError = [](QString text) -> QCoro::Task<void> {
        std::fprintf(stderr, "meeting error: %s\n", qPrintable(text));
        co_return;
    };
    hooks.closePage = [] {};
    auto state = std::make_unique<MeetingState>(MeetingParams{token, chat}, hooks);
    state->startMeeting();
    return state;
}

void registerServices(NoKeepAwake& keepAwake) {
    toolkit::registerService(webrtc::WebRtcService, rtc::createRtcPeerService(),
                             [](void* service) { delete static_cast<webrtc::WebRtc*>(service); });
    // There is no deleter because the caller owns this object; both callers declare it before
    // their meeting state, so it outlives that state.
    toolkit::registerService(KeepAwakeService, &keepAwake, nullptr);
}

// A helper: one participant that runs until it is terminated (or its parent goes).
int participant(const QStringList& arguments) {
    // Positions follow the list main passes when it starts a helper: 2 is the configuration file,
    // 3 the token, 4 the chat, 5 the user and 6 the key. Change both together.
    setAppConfig(AppConfig::fromFile(arguments[2]));
    ChatRow chat;
    chat.chatUuid = arguments[4];
    chat.userUuid = arguments[5];
    chat.key = arguments[6];
    NoKeepAwake keepAwake;
    registerServices(keepAwake);
    std::unique_ptr<MeetingState> state = startParticipant(arguments[3], chat);
    // Ten minutes at most, so the connection phase and both measuring windows have to fit within
    // that.
    waitFor([&] { return state->ending; }, 600000);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Set before any helper starts, because the helpers inherit this environment and so send the
    // same test pattern.
    qputenv("VESK_TEST_MEDIA", "ball");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Helper mode reads up to arguments[6], hence at least seven entries, counting the program
    // name.
    if (arguments.size() > 6 && arguments[1] == u"--participant")
        return participant(arguments);
    const int seconds = arguments.size() > 1 ? arguments[1].toInt() : 10;

    const QByteArray secret = "bench-meeting-secret";
    // The relay starts before the service because its port goes into the service's arguments; both
    // get the same secret.
    TurnRelay relay;
    if (!relay.start(secret)) {
        std::fprintf(stderr, "%s\n", qPrintable(relay.errorString()));
        return 1;
    }
    DevServerProcess server;
    server.setExtraArguments({QStringLiteral("--turn-secret"), QString::fromLatin1(secret),
                              QStringLiteral("--turn-host"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--turn-port"), QString::number(relay.port())});
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    setAppConfig(AppConfig::fromFile(server.configPath()));
    ServiceClient client(server);
    const QString key = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString chatUuid;
    QList<QPair<QString, QString>> members; // token, UserUUID
    for (int i = 0; i < 4; ++i) {
        const QString token = server.signIn(QStringLiteral("bench%1@example.org").arg(i));
        QString userUuid;
        // The first account finds no chat and creates one; the other three join it. This process
        // later takes part as members[0], the helpers as members 1 to 3.
        if (chatUuid.isEmpty()) {
            const QJsonObject created =
                client.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}}).json().object();
            chatUuid = created[QStringLiteral("ChatUUID")].toString();
            userUuid = created[QStringLiteral("UserUUID")].toString();
        } else {
            userUuid = client
                           .verb(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), token},
                                                              {QStringLiteral("ChatUUID"), chatUuid},
                                                              {QStringLiteral("UserToken"), QString()}})
                           .json()[QStringLiteral("UserUUID")]
                           .toString();
        }
        members.append({token, userUuid});
    }

    NoKeepAwake keepAwake;
    registerServices(keepAwake);
    ChatRow chat;
    chat.chatUuid = chatUuid;
    chat.userUuid = members[0].second;
    chat.key = key;
    std::unique_ptr<MeetingState> state = startParticipant(members[0].first, chat);
    MeetingView view(*state);
    view.resize(1280, 720);
    view.show();

    std::vector<std::unique_ptr<QProcess>> helpers;
    for (int i = 1; i < 4; ++i) {
        auto helper = std::make_unique<QProcess>();
        helper->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Runs in the child before the program is loaded, so a helper receives SIGTERM if this
        // process dies without reaching the cleanup at the end.
        helper->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
        helper->start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--participant"), server.configPath(), members[i].first, chatUuid,
                       members[i].second, key});
        helpers.push_back(std::move(helper));
    }
    // Counts the named entries whose renderer has drawn at least one frame; an entry with an empty
    // name or no renderer yet is passed over.
    const auto shown = [&] {
        int showing = 0;
        for (const auto& [member, renderer] : state->mesh.thumbnailRenderers.entries())
            if (!member.isEmpty() && renderer && renderer->framesRendered() > 0)
                ++showing;
        return showing;
    };
    // An ending meeting also stops the wait, so a failure is reported without sitting out the 60
    // s. As waitFor returns true for that too, the flag is checked again afterwards.
    if (!waitFor([&] { return shown() == 3 || state->ending; }, 60000) || state->ending) {
        std::fprintf(stderr, "the three others did not show within 60 s\n");
        return 1;
    }
    idle(2000); // past the first keyframes and the encoders' start

    // One counter watches the main video and the thumbnails, so the printed paint rate is their
    // sum. It is installed once the others show, when their tiles can be listed.
    PaintCounter counter;
    view.mainVideo()->installEventFilter(&counter);
    for (VideoView* tile : view.thumbnails())
        tile->installEventFilter(&counter);
    // The renderers' counts keep running, so the window's frames are a difference: 900 new frames
    // in 10 s print as 900 / 3 / 10 = 30. CPU share is processor time over wall time: 4500 ms in
    // 10 s is 45 %, and several busy threads can push it above 100.
    const auto measure = [&](const char* what) {
        counter.paints = 0;
        quint64 framesBefore = 0;
        for (const auto& [member, renderer] : state->mesh.thumbnailRenderers.entries())
            framesBefore += renderer->framesRendered();
        const double cpuBefore = cpuMs();
        QElapsedTimer clock;
        clock.start();
        idle(seconds * 1000);
        const double share = (cpuMs() - cpuBefore) / double(clock.elapsed()) * 100.0;
        quint64 frames = 0;
        for (const auto& [member, renderer] : state->mesh.thumbnailRenderers.entries())
            frames += renderer->framesRendered();
        const double fps = double(frames - framesBefore) / 3.0 / (double(clock.elapsed()) / 1000.0);
        std::printf("meeting_client_4x640x480_30fps %s cpu=%.1f%% of one core, received fps per remote=%.1f, "
                    "video paints per second=%.1f\n",
                    what, share, fps, counter.paints / (double(clock.elapsed()) / 1000.0));
        return share;
    };
    // Both windows use the same running meeting, and a hidden widget gets no paint events, so the
    // difference between them is the cost of drawing.
    view.hide();
    const double hidden = measure("page hidden (baseline)");
    view.show();
    const double drawn = measure("page drawn");
    constexpr double budget = 60;
    // Only the drawn share is held against the budget: 45 % drawn and 30 % hidden print as within,
    // with 15 points added. Going over changes the text but not the exit code.
    std::printf("meeting_client_cpu_share_drawn=%.1f%% (budget %.0f%%: %s); drawing adds %.1f points\n",
                drawn, budget, drawn <= budget ? "within" : "OVER", drawn - hidden);

    // All helpers are told to stop before any is waited for, so they shut down side by side.
    for (const auto& helper : helpers)
        helper->terminate();
    state->ending = true;
    QCoro::Task<void> teardown = state->meetingTeardown();
    for (const auto& helper : helpers)
        helper->waitForFinished(10000);
    // Waiting for the helpers blocks without running this event loop, so the teardown begun above
    // gets its time here, while the state and the view still exist.
    idle(500);
    return 0;
}
