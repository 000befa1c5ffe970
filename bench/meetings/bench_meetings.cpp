// Meeting figures on loopback through a local TURN relay, relay only, with test pictures:
//  - the time from making an offer to the first decoded remote frame (budget: 400 ms), for the
//    process's first connection (cold: as when the first meeting starts, its cameras showing and
//    the media library loading since then, as in the client, which loads it only for a meeting;
//    "cold_prepared" with "--prepared": the library readied in the background 2 s before) and for
//    later ones (warm);
//  - the CPU share of a four-party mesh at 640 x 480 and 30 frames/s (each party sends its
//    picture to the three others and shows their three pictures and its own).
// Runs headless (offscreen platform). Usage: bench_meetings [rounds] [mesh seconds] [pattern]
// [--prepared]
#include "meetings/turn_relay.h"
#include "plugins/rtc_peer/rtc_peer_service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <qcorotask.h>
#include <sys/resource.h>
#include <vector>

using namespace vesk::webrtc;

namespace {

// Runs the event loop until the condition holds or the time is up. Everything the condition
// looks at changes in an event of this loop, so it sleeps until the next event; a timer at the
// deadline wakes it for the last look.
bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QDeadlineTimer deadline(milliseconds);
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

template <typename T> T run(QCoro::Task<T>&& task) {
    std::optional<T> value;
    std::exception_ptr failure;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
    };
    runner();
    waitFor([&] { return value || failure; }, 30000);
    if (failure)
        std::rethrow_exception(failure);
    if (!value)
        throw std::runtime_error("a WebRTC operation did not finish");
    return std::move(*value);
}

void run(QCoro::Task<void>&& task) {
    bool done = false;
    std::exception_ptr failure;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
    };
    runner();
    waitFor([&] { return done; }, 30000);
    if (failure)
        std::rethrow_exception(failure);
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One end of a connection: what it sends, what it receives, and the candidates it waits with.
struct End {
    PeerConnectionPtr connection;
    std::shared_ptr<VideoRenderer> remote;
    QList<IceCandidate> waiting;
    bool described = false;
};

struct Link {
    End offerer;
    End answerer;
};

class Bench {
public:
    explicit Bench(vesk::testing::TurnRelay& relay)
        : relay_(relay), service_(vesk::rtc::createRtcPeerService()) {}

    StreamPtr camera() {
        MediaConstraints constraints;
        constraints.video = VideoConstraints{15, 30, QStringLiteral("user"), QStringLiteral("none"), {}};
        constraints.audio = AudioConstraints{};
        return run(service_->getUserMedia(constraints));
    }

    std::unique_ptr<Link> link(const StreamPtr& from, const StreamPtr& to) {
        auto link = std::make_unique<Link>();
        prepare(link->offerer, link->answerer, from, QStringLiteral("a"));
        prepare(link->answerer, link->offerer, to, QStringLiteral("b"));
        return link;
    }

    // Offer, answer and candidates straight across; returns when the answerer has a first frame.
    void negotiate(Link& link) {
        const SessionDescription offer = run(link.offerer.connection->createOffer());
        run(link.offerer.connection->setLocalDescription(offer));
        run(link.answerer.connection->setRemoteDescription(offer));
        described(link.answerer);
        const SessionDescription answer = run(link.answerer.connection->createAnswer());
        run(link.answerer.connection->setLocalDescription(answer));
        run(link.offerer.connection->setRemoteDescription(answer));
        described(link.offerer);
    }

    void close(Link& link) {
        for (End* end : {&link.offerer, &link.answerer}) {
            run(end->connection->dispose());
            if (end->remote) {
                if (auto stream = end->remote->srcObject())
                    stream->dispose();
                end->remote->dispose();
            }
        }
    }

    std::shared_ptr<VideoRenderer> preview(const StreamPtr& stream) {
        auto renderer = service_->createVideoRenderer();
        renderer->setSrcObject(stream);
        return renderer;
    }

    int liveObjects() const { return service_->liveMediaObjects(); }
    void prepare() { service_->prepare(); }

private:
    void prepare(End& end, End& other, const StreamPtr& local, const QString& name) {
        const auto [user, credential] = relay_.credentials(name);
        IceServer server{{QStringLiteral("stun:") + relay_.host(),
                          QStringLiteral("turn:%1?transport=udp").arg(relay_.host()),
                          QStringLiteral("turn:%1?transport=tcp").arg(relay_.host())},
                         user,
                         credential};
        RtcConfiguration configuration{QStringLiteral("relay"), {server}};
        end.connection = run(service_->createPeerConnection(configuration));
        end.connection->addTrack(local->getVideoTracks().first(), local);
        end.connection->addTrack(local->getAudioTracks().first(), local);
        end.remote = service_->createVideoRenderer();
        End* target = &other;
        End* self = &end;
        end.connection->onIceCandidate = [target](const IceCandidate& candidate) {
            if (!candidate.candidate)
                return;
            if (target->described)
                target->connection->addIceCandidate(candidate);
            else
                target->waiting.append(candidate);
        };
        end.connection->onTrack = [self](const TrackEvent& event) {
            if (!event.streams.isEmpty() && self->remote->srcObject() != event.streams.first())
                self->remote->setSrcObject(event.streams.first());
        };
        end.connection->onError = [](const QString& text) {
            std::fprintf(stderr, "peer connection failed: %s\n", qPrintable(text));
        };
    }

    void described(End& end) {
        end.described = true;
        for (const IceCandidate& candidate : std::exchange(end.waiting, {}))
            end.connection->addIceCandidate(candidate);
    }

    vesk::testing::TurnRelay& relay_;
    std::unique_ptr<WebRtc> service_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // No display needed: frames are only counted.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QStringList positional;
    for (const QString& argument : arguments)
        if (!argument.startsWith(QStringLiteral("--")))
            positional << argument;
    const int rounds = positional.size() > 1 ? positional[1].toInt() : 7;
    const int meshSeconds = positional.size() > 2 ? positional[2].toInt() : 10;
    const QString pattern = positional.size() > 3 ? positional[3] : QStringLiteral("ball");
    qputenv("VESK_TEST_MEDIA", pattern.toUtf8());

    vesk::testing::TurnRelay relay;
    if (!relay.start("bench-secret")) {
        std::fprintf(stderr, "%s\n", qPrintable(relay.errorString()));
        return 1;
    }
    Bench bench(relay);
    const bool prepared = arguments.contains(QStringLiteral("--prepared"));
    if (prepared) {
        // What a warm-up ahead of the meeting would give.
        bench.prepare();
        QEventLoop pause;
        QTimer::singleShot(2000, &pause, &QEventLoop::quit);
        pause.exec();
    }

    // Offer to first decoded remote frame, on fresh connections between two running cameras. The
    // first round is the one a meeting's first connection waits through: like the meeting, it
    // begins once the local pictures show.
    {
        const StreamPtr a = bench.camera();
        const StreamPtr b = bench.camera();
        const auto previewA = bench.preview(a);
        const auto previewB = bench.preview(b);
        if (!waitFor([&] { return previewA->framesRendered() > 0 && previewB->framesRendered() > 0; },
                     10000)) {
            std::fprintf(stderr, "the cameras showed nothing within 10 s\n");
            return 1;
        }
        std::vector<double> times;
        for (int round = 0; round < std::max(rounds, 2); ++round) {
            auto link = bench.link(a, b);
            QElapsedTimer clock;
            clock.start();
            bench.negotiate(*link);
            if (!waitFor([&] { return link->answerer.remote->framesRendered() > 0; }, 20000)) {
                std::fprintf(stderr, "round %d: no remote frame within 20 s\n", round + 1);
                return 1;
            }
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
            std::printf("round %d: offer to first remote frame %.1f ms\n", round + 1, times.back());
            bench.close(*link);
        }
        previewA->dispose();
        previewB->dispose();
        a->dispose();
        b->dispose();
        constexpr double budget = 400;
        const std::vector<double> warm(times.begin() + 1, times.end());
        std::printf("offer_to_first_frame_ms %s=%.1f (budget %.0f: %s)\n",
                    prepared ? "cold_prepared" : "cold", times.front(), budget,
                    times.front() <= budget ? "within" : "OVER");
        std::printf(
            "offer_to_first_frame_ms warm median=%.1f min=%.1f max=%.1f rounds=%zu (budget %.0f: %s)\n",
            median(warm), *std::min_element(warm.begin(), warm.end()),
            *std::max_element(warm.begin(), warm.end()), warm.size(), budget,
            median(warm) <= budget ? "within" : "OVER");
    }

    // A four-party mesh: six links, each party showing three remote pictures and its own.
    {
        std::vector<StreamPtr> cameras;
        std::vector<std::shared_ptr<VideoRenderer>> previews;
        for (int party = 0; party < 4; ++party) {
            cameras.push_back(bench.camera());
            previews.push_back(bench.preview(cameras.back()));
        }
        std::vector<std::unique_ptr<Link>> links;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                links.push_back(bench.link(cameras[a], cameras[b]));
        for (auto& link : links)
            bench.negotiate(*link);
        const auto allShowing = [&] {
            return std::all_of(links.begin(), links.end(), [](const auto& link) {
                return link->offerer.remote->framesRendered() > 0 &&
                       link->answerer.remote->framesRendered() > 0;
            });
        };
        if (!waitFor(allShowing, 30000)) {
            std::fprintf(stderr, "the mesh did not connect within 30 s\n");
            return 1;
        }
        waitFor([] { return false; }, 2000); // settle
        std::vector<quint64> before;
        for (auto& link : links)
            for (End* end : {&link->offerer, &link->answerer})
                before.push_back(end->remote->framesRendered());
        const double cpuBefore = cpuSeconds();
        QElapsedTimer clock;
        clock.start();
        waitFor([] { return false; }, meshSeconds * 1000);
        const double wall = double(clock.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuBefore;
        std::vector<double> rates;
        size_t index = 0;
        for (auto& link : links)
            for (End* end : {&link->offerer, &link->answerer})
                rates.push_back(double(end->remote->framesRendered() - before[index++]) / wall);
        const int cores = QThread::idealThreadCount();
        std::printf(
            "mesh4_640x480_30fps pattern=%s cpu=%.0f%% of one core (%.1f%% of %d cores), %.0f%% of one core "
            "per party; received fps min=%.1f median=%.1f over %.1f s\n",
            qPrintable(pattern), 100 * cpu / wall, 100 * cpu / wall / cores, cores, 25 * cpu / wall,
            *std::min_element(rates.begin(), rates.end()), median(rates), wall);
        for (auto& link : links)
            bench.close(*link);
        for (size_t party = 0; party < cameras.size(); ++party) {
            previews[party]->dispose();
            cameras[party]->dispose();
        }
    }
    waitFor([&] { return bench.liveObjects() == 0; }, 10000);
    std::printf("media objects left after teardown: %d\n", bench.liveObjects());
    return 0;
}
