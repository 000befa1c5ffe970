// qo for Linux: the same engine library and plugins as on Windows, in a Qt top-level window.
#include "plugins/plugin_list.h"
#include "toolkit/binding.h"
#include "toolkit/engine_api.h"

#include <cstdio>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <string>
#include <vector>

namespace {

// Each entry of VESK_PLUGIN_TABLE expands to one call that passes the plugin the registrar
// obtained under its name, so a plugin added to the table is registered without an edit here.
void registerAllPlugins(EngineRef engine) {
#define VESK_REGISTER(name, function) function(EngineGetPluginRegistrar(engine, name));
    VESK_PLUGIN_TABLE(VESK_REGISTER)
#undef VESK_REGISTER
}

void showWindow(void* window) {
    auto* top = static_cast<QWidget*>(window);
    top->show();
}

} // namespace

int main(int argc, char** argv) {
    // Holds only pointers into argv, and lives until main returns, so it outlasts the engine that
    // was given them.
    std::vector<const char*> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    const EngineProjectProperties project{"data/assets", "data/icudtl.dat", "data/app.so",
                                          int(arguments.size()), arguments.data()};
    EngineRef engine = EngineCreate(&project);
    if (!engine)
        return 1;

    // Stays 1 when the controller or its view is missing, so that case still reaches EngineDestroy
    // and then reports an error.
    int rc = 1;
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Vesk"));
        window.setObjectName(QStringLiteral("hostWindow"));
        // The first window fits the screen's area that panels leave free.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect geometry =
            toolkit::firstWindowGeometry(screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080));
        window.move(geometry.topLeft());
        window.resize(geometry.size());
        // Qt measures the window in logical pixels, the controller gets physical ones: 1280 wide
        // at a ratio of 1.5 becomes 1920.
        const qreal ratio = window.devicePixelRatioF();
        EngineViewControllerRef controller =
            EngineViewControllerCreate(int(geometry.width() * ratio), int(geometry.height() * ratio), engine);
        if (controller && ViewControllerGetView(controller)) {
            registerAllPlugins(engine);
            auto* view = static_cast<QWidget*>(ViewGetWindowHandle(ViewControllerGetView(controller)));
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(view);
            // Set before the redraw below, so that its frame brings up the window, which is hidden
            // until then.
            EngineSetNextFrameCallback(engine, showWindow, &window);
            ViewControllerForceRedraw(controller);
            rc = QApplication::exec() == 0 ? 0 : 1;
            // The layout made the view a child of the window, whose destructor would delete it.
            // Detached, it is left to the controller.
            layout->removeWidget(view);
            view->setParent(nullptr);
            EngineViewControllerDestroy(controller);
        }
    }
    EngineDestroy(engine);
    return rc;
}
