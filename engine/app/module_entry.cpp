// The application module's entry point, which the engine runs once its view exists.
#include "app/app_root.h"
#include "media/video_engine.h"
#include "screens/home/home_screen.h"
#include "toolkit/binding.h"

#include <cstdio>

__attribute__((visibility("default"))) int main(int, char**) {
    QWidget* view = toolkit::rootView();
    if (!view) {
        std::fprintf(stderr, "app: the engine has no view\n");
        return 1;
    }
    if (!vesk::initVideoEngine())
        return 1;
    new vesk::AppRoot(view, [] { return new vesk::HomeScreen(); });
    return 0;
}
