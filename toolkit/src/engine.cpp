/*
 * Implements the engine's plain C interface on Qt widgets, together with the toolkit functions
 * through which the application module reaches the view, services and assets. EngineCreate
 * prepares the Qt application and loads the module, but the module's entry point runs only when
 * the first view controller is created, because it needs a view to fill. Frame requests go through
 * the Qt event loop, and each drawn frame then runs the callbacks queued for it. The current
 * engine and the service table are process-wide and have no locks, so calls belong on the GUI
 * thread.
 */
#include "toolkit/binding.h"
#include "toolkit/engine_api.h"

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLibrary>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>
#include <string>
#include <vector>

namespace {

struct Service {
    void* object = nullptr;
    EngineServiceDestructor destroy = nullptr;
};

std::map<std::string, Service>& services() {
    static std::map<std::string, Service> table;
    return table;
}

// Replaces the entry for the name; a null object just removes it. The old entry is erased first
// because emplace would leave an existing key unchanged.
void setService(const char* name, void* object, EngineServiceDestructor destroy) {
    auto& table = services();
    auto it = table.find(name);
    if (it != table.end()) {
        // Registering the same object again must not destroy it, since the new entry still points
        // to it.
        if (it->second.destroy && it->second.object != object)
            it->second.destroy(it->second.object);
        table.erase(it);
    }
    if (object)
        table.emplace(name, Service{object, destroy});
}

// Needs the application object to exist, because applicationDirPath depends on it. With the
// executable in /opt/app, "data/x" becomes /opt/app/data/x, while "/srv/x" stays as it is.
QString resolve(const char* path) {
    const QString text = QString::fromUtf8(path ? path : "");
    if (QFileInfo(text).isAbsolute())
        return text;
    return QDir(QCoreApplication::applicationDirPath()).filePath(text);
}

void fail(const char* what) {
    std::fprintf(stderr, "engine: %s\n", what);
}

// With VESK_MARK_FIRST_PAINT set to a widget's object name, prints "first-paint NAME NANOSECONDS"
// (wall clock since the epoch) once that widget has first been painted into a shown window and the
// frame has gone out. The start-up benchmark waits for this line.
class FirstPaintMark final : public QObject {
public:
    FirstPaintMark(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

    // Sees the events of the whole application, so it returns false on every path to let them
    // reach their targets. The isWidgetType test must precede the cast, as other objects can carry
    // the same name.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || watched->objectName() != name_ || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        QWindow* window = widget->window()->windowHandle();
        // The host's first frame is drawn off screen before its window shows; that one does not count.
        if (!widget->isVisible() || !window || !window->isExposed())
            return false;
        // Removed before the timer is queued, so that a second paint cannot print a second line.
        qApp->removeEventFilter(this);
        // The backing store is flushed once every widget of the frame has been painted.
        QTimer::singleShot(0, this, [this] {
            const auto now = std::chrono::system_clock::now().time_since_epoch();
            std::printf(
                "first-paint %s %lld\n", name_.toUtf8().constData(),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            // Standard output is usually block-buffered when piped, so without the flush a waiting
            // process might not see the line.
            std::fflush(stdout);
            deleteLater();
        });
        return false;
    }

private:
    QString name_;
};

void installFirstPaintMark() {
    const QString name = qEnvironmentVariable("VESK_MARK_FIRST_PAINT");
    if (!name.isEmpty())
        qApp->installEventFilter(new FirstPaintMark(name, qApp));
}

} // namespace

struct EnginePluginRegistrar {
    std::string name;
};

struct EngineInstance {
    std::unique_ptr<QApplication> ownedApp;
    std::vector<std::string> argumentStorage;
    std::vector<char*> argv;
    // QApplication takes this by reference and lowers it when it strips options it recognises, so
    // the module later gets the reduced count.
    int argc = 0;
    QString assetsPath;
    QString icuDataPath;
    QString modulePath;
    std::unique_ptr<QLibrary> module;
    std::map<std::string, std::unique_ptr<EnginePluginRegistrar>> registrars;
    std::vector<std::pair<EngineNextFrameCallback, void*>> nextFrame;
    QPointer<QWidget> view;
    bool moduleStarted = false;
};

namespace {

// Not owned. Deferred work compares its engine pointer with this one before using it.
EngineInstance* currentEngine = nullptr;

void runNextFrameCallbacks(EngineInstance* engine) {
    // The list is moved out first, so a callback that registers another one queues it for the
    // following frame instead of changing the vector being iterated.
    auto callbacks = std::move(engine->nextFrame);
    engine->nextFrame.clear();
    for (auto& [callback, userData] : callbacks)
        callback(userData);
}

// Draws a frame of the view. A hidden view is rendered off screen, so that a host can wait for the
// first frame before it shows its window.
void drawFrame(EngineInstance* engine) {
    // Without a view the callbacks stay queued.
    if (!engine->view)
        return;
    if (engine->view->isVisible()) {
        // repaint paints before it returns, whereas update would only schedule it and the
        // callbacks would run too early.
        engine->view->repaint();
    } else {
        QPixmap frame(engine->view->size());
        engine->view->render(&frame);
    }
    runNextFrameCallbacks(engine);
}

} // namespace

// Refers to the engine without owning it. The view pointer turns null by itself if Qt deletes the
// widget through its parent.
struct EngineViewControllerState {
    EngineInstance* engine = nullptr;
    QPointer<QWidget> view;
};

extern "C" {

EngineRef EngineCreate(const EngineProjectProperties* project) {
    if (!project) {
        fail("no project given");
        return nullptr;
    }
    auto engine = std::make_unique<EngineInstance>();
    engine->argumentStorage.emplace_back("vesk");
    for (int i = 0; i < project->argumentCount; ++i)
        engine->argumentStorage.emplace_back(project->arguments[i] ? project->arguments[i] : "");
    // Pointers are taken only once all strings are stored, since a growing vector moves its
    // strings and would invalidate them.
    for (auto& argument : engine->argumentStorage)
        engine->argv.push_back(argument.data());
    engine->argv.push_back(nullptr);
    engine->argc = int(engine->argumentStorage.size());
    // A host may already have its own application object, which is then used and not owned.
    if (!QCoreApplication::instance()) {
        QApplication::setApplicationName(QStringLiteral("vesk"));
        engine->ownedApp = std::make_unique<QApplication>(engine->argc, engine->argv.data());
        installFirstPaintMark();
    }
    engine->assetsPath = resolve(project->assetsPath);
    engine->icuDataPath = resolve(project->icuDataPath);
    engine->modulePath = resolve(project->moduleLibraryPath);
    engine->module = std::make_unique<QLibrary>(engine->modulePath);
    if (!engine->module->load()) {
        std::fprintf(stderr, "engine: cannot load the application module: %s\n",
                     engine->module->errorString().toLocal8Bit().constData());
        return nullptr;
    }
    // Set only after the module has loaded, so a failed call leaves the previous current engine in
    // place.
    currentEngine = engine.get();
    return engine.release();
}

void EngineDestroy(EngineRef engine) {
    if (!engine)
        return;
    // Cleared before the services go, so that their destructors and any pending frame timers no
    // longer find this engine.
    if (currentEngine == engine)
        currentEngine = nullptr;
    // Runs before the engine is deleted, because the engine may own the QApplication that service
    // destructors could still need.
    for (auto& [name, service] : services())
        if (service.destroy)
            service.destroy(service.object);
    services().clear();
    delete engine;
}

EngineViewControllerRef EngineViewControllerCreate(int width, int height, EngineRef engine) {
    if (!engine || width <= 0 || height <= 0) {
        fail("engine view creation failed");
        return nullptr;
    }
    auto* view = new QWidget();
    view->setObjectName(QStringLiteral("engineView"));
    // Qt sizes widgets in logical pixels: a width of 1280 at a ratio of 2 gives 640.
    const qreal ratio = qApp->primaryScreen() ? qApp->primaryScreen()->devicePixelRatio() : 1.0;
    view->resize(int(width / ratio), int(height / ratio));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Must be set before the entry point runs, since rootView hands out this widget.
    engine->view = view;

    auto* controller = new EngineViewControllerState{engine, view};
    if (!engine->moduleStarted) {
        // Set before the call, so that creating another view from within the entry point does not
        // start the module again.
        engine->moduleStarted = true;
        using ModuleMain = int (*)(int, char**);
        auto entry = reinterpret_cast<ModuleMain>(engine->module->resolve("main"));
        // A missing entry point or a non-zero result is only reported; the caller still gets a
        // controller.
        if (!entry) {
            fail("the application module has no entry point");
        } else {
            // The module's entry point gets the arguments without the program name.
            const int rc = entry(engine->argc - 1, engine->argv.data() + 1);
            if (rc != 0)
                std::fprintf(stderr, "engine: the application module's entry point ended with %d\n", rc);
        }
    }
    return controller;
}

void EngineViewControllerDestroy(EngineViewControllerRef controller) {
    if (!controller)
        return;
    // Null if the widget is already gone, which makes this delete harmless.
    delete controller->view.data();
    delete controller;
}

EngineRef ViewControllerGetEngine(EngineViewControllerRef controller) {
    return controller ? controller->engine : nullptr;
}

// The view handle is the QWidget pointer under another type; ViewGetWindowHandle casts it back.
EngineViewRef ViewControllerGetView(EngineViewControllerRef controller) {
    return controller && controller->view ? reinterpret_cast<EngineViewRef>(controller->view.data())
                                          : nullptr;
}

void ViewControllerForceRedraw(EngineViewControllerRef controller) {
    if (!controller || !controller->engine)
        return;
    EngineInstance* engine = controller->engine;
    // Returns before anything is drawn. The engine may be destroyed before the timer fires, so the
    // pointer is compared before it is used.
    QTimer::singleShot(0, qApp, [engine] {
        if (currentEngine == engine)
            drawFrame(engine);
    });
}

int ViewControllerHandleTopLevelWindowProc(EngineViewControllerRef, void*, unsigned, uintptr_t, intptr_t,
                                           intptr_t*) {
    // Qt handles its own windows' messages on Linux.
    return 0;
}

void* ViewGetWindowHandle(EngineViewRef view) {
    return reinterpret_cast<QWidget*>(view);
}

// Only queues the callback; it does not request a frame, and ordinary Qt repaints do not run it.
void EngineSetNextFrameCallback(EngineRef engine, EngineNextFrameCallback callback, void* userData) {
    if (engine && callback)
        engine->nextFrame.emplace_back(callback, userData);
}

void EngineReloadSystemFonts(EngineRef) {
    // fontconfig picks up new system fonts itself; nothing is cached here.
}

EnginePluginRegistrarRef EngineGetPluginRegistrar(EngineRef engine, const char* pluginName) {
    if (!engine || !pluginName)
        return nullptr;
    // One registrar per plugin name. It is held by unique_ptr, so the returned pointer stays valid
    // until the engine is destroyed.
    auto& slot = engine->registrars[pluginName];
    if (!slot)
        slot = std::make_unique<EnginePluginRegistrar>(EnginePluginRegistrar{pluginName});
    return slot.get();
}

// Ignores the monitor and uses the primary screen: 96 logical dots per inch at a ratio of 2 gives
// 192.
unsigned EngineGetDpiForMonitor(void*) {
    QScreen* screen = qApp ? qApp->primaryScreen() : nullptr;
    return screen ? unsigned(screen->logicalDotsPerInch() * screen->devicePixelRatio()) : 96;
}

void EngineResyncOutputStreams(void) {
    std::fflush(stdout);
    std::fflush(stderr);
}

void EnginePluginRegistrarSetService(EnginePluginRegistrarRef registrar, const char* serviceName,
                                     void* service, EngineServiceDestructor destroy) {
    if (!registrar || !serviceName)
        return;
    // Services are keyed by service name alone, so two plugins using the same name replace each
    // other's entry.
    setService(serviceName, service, destroy);
}

const char* EnginePluginRegistrarName(EnginePluginRegistrarRef registrar) {
    return registrar ? registrar->name.c_str() : "";
}

} // extern "C"

namespace toolkit {

QRect firstWindowGeometry(const QRect& available) {
    constexpr int kOrigin = 10;
    // What a window manager's title bar and borders add, at most.
    constexpr int kFrameWidth = 10;
    constexpr int kFrameHeight = 40;
    const QSize wanted(1280, 720);
    const QRect preferred(available.topLeft() + QPoint(kOrigin, kOrigin), wanted);
    // The preferred place needs at least 1300 by 770 available: 10 for the origin, the window
    // itself, and 10 by 40 for the frame.
    if (available.contains(preferred.adjusted(0, 0, kFrameWidth, kFrameHeight)))
        return preferred;
    const QSize room(available.width() - 2 * kOrigin - kFrameWidth,
                     available.height() - 2 * kOrigin - kFrameHeight);
    // An available area of 1920 by 700 leaves room for 1890 by 640, so the size becomes 1280 by
    // 640, centred at offset 315, 10. The lower bound of 320 by 240 wins over a smaller room.
    const QSize size = wanted.boundedTo(room.expandedTo(QSize(320, 240)));
    const QPoint origin(available.left() + (available.width() - size.width() - kFrameWidth) / 2,
                        available.top() + (available.height() - size.height() - kFrameHeight) / 2);
    // With 300 by 200 available, the minimum size would give offset -15, -40; clamping keeps the
    // top left corner inside the area.
    return QRect(QPoint(qMax(origin.x(), available.left()), qMax(origin.y(), available.top())), size);
}

QWidget* rootView() {
    return currentEngine ? currentEngine->view.data() : nullptr;
}

// The table keeps ownership, so the pointer is good only until the service is replaced, removed or
// cleared with an engine.
void* lookupService(const char* name) {
    auto& table = services();
    auto it = table.find(name ? name : "");
    return it == table.end() ? nullptr : it->second.object;
}

void registerService(const char* name, void* service, EngineServiceDestructor destroy) {
    if (name)
        setService(name, service, destroy);
}

QString assetPath(const QString& relative) {
    // Without an engine, assets are looked up in data/assets beside the executable.
    const QString base =
        currentEngine ? currentEngine->assetsPath
                      : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("data/assets"));
    return QDir(base).filePath(relative);
}

// Each call posts its own frame. Calling it from a frame callback is fine, as the drawing happens
// in a later turn of the event loop rather than recursively.
void requestFrame() {
    if (EngineInstance* engine = currentEngine)
        QTimer::singleShot(0, qApp, [engine] {
            if (currentEngine == engine)
                drawFrame(engine);
        });
}

} // namespace toolkit
