// The application module's entry point, which the engine runs once its view exists.
#include "app/app_root.h"
#include "media/video_engine.h"
#include "screens/home/home_screen.h"
#include "toolkit/binding.h"

#include <cstdio>
#include <QPointer>

__attribute__((visibility("default"))) int main(int, char**) {
    QWidget* view = toolkit::rootView();
    if (!view) {
        std::fprintf(stderr, "app: the engine has no view\n");
        return 1;
    }
    // The entry point is asynchronous: the playback library loads off the UI thread, and the
    // interface is built once it is ready. Without it the interface is never built.
    QPointer<QWidget> host(view);
    [](QPointer<QWidget> host) -> QCoro::Task<void> {
        const bool ready = co_await vesk::initVideoEngine();
        if (ready && host)
            new vesk::AppRoot(host, [] { return new vesk::HomeScreen(); });
    }(host);
    return 0;
}
