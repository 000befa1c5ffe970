// The share picker's refresh with 20 windows open on a private 1920 x 1080 X server with a window
// manager: wall and CPU time of one listing (every window's name and picture, scaled down), and
// its share of one core at the picker's 3 s period (budget: under 10 %). Baseline in the same
// run: one grab of the whole screen through the same X connection kind, what a single frame of a
// screen share reads.
// Runs headless (offscreen platform). Usage: bench_share_sources [listings] [windows]
#include "meetings/private_display.h"
#include "plugins/rtc_peer/rtc_peer_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <vector>

#include <xcb/xcb.h>

using namespace vesk::capture;

namespace {

double cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

template <typename T> T run(QCoro::Task<T> task) {
    std::optional<T> result;
    auto wrapper = [&]() -> QCoro::Task<void> { result.emplace(co_await std::move(task)); };
    QCoro::Task<void> running = wrapper();
    // Sleeps between events: processEvents with a time limit would poll, and count itself.
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int listings = arguments.size() > 1 ? arguments[1].toInt() : 10;
    const int windowCount = arguments.size() > 2 ? arguments[2].toInt() : 20;

    vesk::test::PrivateDisplay display;
    if (!display.start(QStringLiteral("1920x1080x24"), true)) {
        std::fprintf(stderr, "%s\n", qPrintable(display.errorString()));
        return 1;
    }
    int screenNumber = 0;
    xcb_connection_t* x = xcb_connect(display.display().constData(), &screenNumber);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    for (int i = 0; i < windowCount; ++i) {
        const xcb_window_t window = xcb_generate_id(x);
        const uint32_t values[] = {uint32_t(0x101010 * (i % 15) + 0x400000)};
        xcb_create_window(x, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(40 * i), int16_t(20 * i),
                          800, 600, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                          values);
        const QByteArray name = "Window " + QByteArray::number(i + 1);
        xcb_change_property(x, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(name.size()), name.constData());
        xcb_map_window(x, window);
    }
    xcb_flush(x);

    std::unique_ptr<DesktopCapturer> capturer(vesk::rtc::createDesktopCapturer());
    const QList<SourceKind> both{SourceKind::Screen, SourceKind::Window};
    // The window manager takes the windows in a moment; the first listing also opens the
    // connection and redirects every window.
    QElapsedTimer waited;
    waited.start();
    int listed = 0;
    while (listed < windowCount + 1 && waited.elapsed() < 20000)
        listed = int(run(capturer->getSources(both)).size());
    if (listed < windowCount + 1) {
        std::fprintf(stderr, "only %d sources listed\n", listed);
        return 1;
    }

    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < listings; ++i) {
        const double cpuBefore = cpuMs();
        QElapsedTimer clock;
        clock.start();
        run(capturer->getSources(both));
        wall.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - cpuBefore);
    }

    std::vector<double> baseline;
    for (int i = 0; i < listings; ++i) {
        QElapsedTimer clock;
        clock.start();
        free(xcb_get_image_reply(x,
                                 xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0,
                                               screen->width_in_pixels, screen->height_in_pixels, ~0u),
                                 nullptr));
        baseline.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    xcb_disconnect(x);

    constexpr double budgetPercent = 10;
    const double share = median(cpu) / 3000.0 * 100.0;
    std::printf("share_sources_refresh windows=%d wall_ms median=%.1f max=%.1f cpu_ms median=%.1f\n",
                windowCount, median(wall), *std::max_element(wall.begin(), wall.end()), median(cpu));
    std::printf("share_sources_refresh_cpu_share=%.2f%% of one core at the 3 s period (budget %.0f%%: %s)\n",
                share, budgetPercent, share <= budgetPercent ? "within" : "OVER");
    std::printf("baseline one full-screen grab wall_ms median=%.1f (refresh = %.1f grabs)\n",
                median(baseline), median(wall) / std::max(0.01, median(baseline)));
    return 0;
}
