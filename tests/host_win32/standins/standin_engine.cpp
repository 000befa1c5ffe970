// A Win32 stand-in for the toolkit engine library: it implements the engine's plain function
// interface just far enough to host a child view, draw "frames" and call back, and records every
// request of the host through standin::Log. Environment switches:
//   QO_STANDIN_REFUSE_ENGINE=1           EngineCreate fails
//   QO_STANDIN_REFUSE_VIEW=1             EngineViewControllerCreate fails
//   QO_STANDIN_CLOSE_AFTER_FIRST_FRAME=1 the top-level window is sent WM_CLOSE after the first frame
//   QO_STANDIN_CONSUME=<message>         that top-level message (decimal or 0x hex) is consumed
#define ENGINE_LIBRARY_BUILD
#include "toolkit/engine_api.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include <objbase.h>
#include <shellscalingapi.h>

#include "standin_log.h"

// Made by EngineGetPluginRegistrar and owned by the engine it points back to; that pointer is how
// a service set through the registrar reaches the engine's list.
struct EnginePluginRegistrar {
    std::string name;
    EngineInstance* engine;
};

// What the host holds as EngineRef: from EngineCreate until EngineDestroy it owns the registrars
// and the services handed over by plugins.
struct EngineInstance {
    struct Service {
        std::string name;
        void* object;
        EngineServiceDestructor destroy;
    };
    // Held by unique_ptr so that pointers already given to plugins stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<EnginePluginRegistrar>> registrars;
    std::vector<Service> services;
    // Pending one-shot callback; DrawFrame clears it as it runs it.
    EngineNextFrameCallback nextFrame = nullptr;
    void* nextFrameData = nullptr;
};

struct EngineView {
    HWND window = nullptr;
};

// The view window's user data points here, so this must outlive the window. The engine is
// borrowed: destroying the controller leaves it alive.
struct EngineViewControllerState {
    EngineInstance* engine = nullptr;
    HWND parking = nullptr;
    EngineView view;
    int frames = 0;
};

namespace {

constexpr wchar_t kViewClass[] = L"StandinEngineView";
constexpr wchar_t kParkingClass[] = L"StandinEngineParking";
// Posted rather than called, so that a frame is drawn from the host's message loop and not inside
// its redraw request.
constexpr UINT kDrawFrame = WM_APP + 1;

// Names the calling thread's COM apartment for the log. The main and the other single-threaded
// apartments both read as "sta"; a failed query gives "none".
std::string ApartmentName() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(CoGetApartmentType(&type, &qualifier)))
        return "none";
    switch (type) {
    case APTTYPE_STA:
    case APTTYPE_MAINSTA:
        return "sta";
    case APTTYPE_MTA:
        return "mta";
    default:
        return "other";
    }
}

// IsWindowVisible also looks at the parents, so a view inside a hidden window counts as hidden.
std::string Visibility(HWND window) {
    return IsWindowVisible(window) ? "1" : "0";
}

// Compares in screen coordinates: the parent's client area is mapped there as two points. A client
// area of 800x600 whose origin lies at (108,131) becomes (108,131,908,731), and the view's window
// rectangle must equal that exactly.
bool FillsParent(HWND view) {
    RECT own{};
    RECT parent{};
    GetWindowRect(view, &own);
    HWND parentWindow = GetParent(view);
    GetClientRect(parentWindow, &parent);
    MapWindowPoints(parentWindow, nullptr, reinterpret_cast<POINT*>(&parent), 2);
    return EqualRect(&own, &parent) != FALSE;
}

// Logs the state of the window before the callback and again after it, so the log shows whether
// the host's callback made the window visible or moved it.
void DrawFrame(EngineViewControllerState* state) {
    HWND view = state->view.window;
    // The root is the parking window until the host adopts the view, then the host's own top-level
    // window.
    HWND top = GetAncestor(view, GA_ROOT);
    ++state->frames;
    standin::Log("engine frame " + std::to_string(state->frames) +
                 " drawn toplevel-class=" + standin::ClassName(top) + " toplevel-visible=" + Visibility(top) +
                 " view-fills-client=" + (FillsParent(view) ? "1" : "0") +
                 " window=" + standin::WindowRect(top));
    EngineInstance* engine = state->engine;
    if (engine->nextFrame != nullptr) {
        EngineNextFrameCallback callback = engine->nextFrame;
        // Cleared before the call, so that a callback which sets another one keeps it for the next
        // frame.
        engine->nextFrame = nullptr;
        callback(engine->nextFrameData);
        standin::Log("engine next-frame callback ran toplevel-visible=" + Visibility(top) +
                     " window=" + standin::WindowRect(top));
    }
    // Posted, so the close is handled after this frame and its callback have finished.
    if (state->frames == 1 && standin::EnvironmentFlag("QO_STANDIN_CLOSE_AFTER_FIRST_FRAME"))
        PostMessageW(top, WM_CLOSE, 0, 0);
}

// The state is null while the window is being created and again once its controller is being
// destroyed; drawing is skipped then.
LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* state = reinterpret_cast<EngineViewControllerState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case kDrawFrame:
        if (state != nullptr)
            DrawFrame(state);
        return 0;
    case WM_SIZE: {
        HWND parent = GetParent(window);
        standin::Log("engine view resized parent-class=" + standin::ClassName(parent) + " fills-parent=" +
                     (FillsParent(window) ? "1" : "0") + " toplevel-window=" + standin::WindowRect(parent) +
                     " size=" + std::to_string(LOWORD(lparam)) + "x" + std::to_string(HIWORD(lparam)));
        return 0;
    }
    case WM_SETFOCUS:
        standin::Log("engine view focused");
        return 0;
    // BeginPaint validates the update region; without it Windows would keep sending WM_PAINT.
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        FillRect(dc, &paint.rcPaint, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

// The window classes belong to the process, so the static flag lets later view controllers reuse
// them.
void RegisterClasses() {
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSW view{};
    view.lpfnWndProc = &ViewProc;
    view.hInstance = GetModuleHandleW(nullptr);
    view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view.lpszClassName = kViewClass;
    RegisterClassW(&view);
    WNDCLASSW parking{};
    parking.lpfnWndProc = &DefWindowProcW;
    parking.hInstance = GetModuleHandleW(nullptr);
    parking.lpszClassName = kParkingClass;
    RegisterClassW(&parking);
    registered = true;
}

// Base 0 lets strtoul take both notations: "29" and "0x1d" name WM_FONTCHANGE. Without the
// variable the result is 0, which the caller rules out.
UINT ConsumedMessage() {
    const std::string text = standin::Environment("QO_STANDIN_CONSUME");
    return text.empty() ? 0 : static_cast<UINT>(std::strtoul(text.c_str(), nullptr, 0));
}

bool Watched(UINT message) {
    return message == WM_FONTCHANGE || message == WM_DPICHANGED || message == WM_DWMCOLORIZATIONCOLORCHANGED;
}

// Pads to four hex digits, so WM_FONTCHANGE reads 0x001d; the longest value, ten characters and
// the terminator, fits the buffer.
std::string MessageNumber(UINT message) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%04x", message);
    return text;
}

} // namespace

extern "C" {

// The refusal is decided before the project is read and reaches the host as null, with a line on
// standard error as well as in the log.
EngineRef EngineCreate(const EngineProjectProperties* project) {
    if (standin::EnvironmentFlag("QO_STANDIN_REFUSE_ENGINE")) {
        standin::Log("engine refused to start");
        std::fputs("engine: refused to start\n", stderr);
        return nullptr;
    }
    standin::Log(std::string("engine created assets=") + project->assetsPath +
                 " icu=" + project->icuDataPath + " module=" + project->moduleLibraryPath +
                 " arguments=" + std::to_string(project->argumentCount) + " apartment=" + ApartmentName());
    // Hex keeps the exact bytes of an argument visible on one log line, whatever characters it
    // holds.
    for (int i = 0; i < project->argumentCount; ++i)
        standin::Log("engine argument " + std::to_string(i) + " hex=" + standin::Hex(project->arguments[i]));
    return new EngineInstance;
}

// Runs the services' destructors in the order they were set, while the engine and its registrars
// still exist. The count is taken first because the log line follows the delete.
void EngineDestroy(EngineRef engine) {
    const std::size_t services = engine->services.size();
    for (const EngineInstance::Service& service : engine->services)
        service.destroy(service.object);
    delete engine;
    standin::Log("engine destroyed services=" + std::to_string(services));
}

// Returns null on refusal or when a window cannot be made. The controller keeps the engine
// pointer, so the engine must outlive it.
EngineViewControllerRef EngineViewControllerCreate(int width, int height, EngineRef engine) {
    standin::Log("engine view requested size=" + std::to_string(width) + "x" + std::to_string(height));
    if (standin::EnvironmentFlag("QO_STANDIN_REFUSE_VIEW")) {
        standin::Log("engine view refused");
        return nullptr;
    }
    RegisterClasses();
    auto state = std::make_unique<EngineViewControllerState>();
    state->engine = engine;
    // The view is a child window from the start; it waits in a hidden window until the host adopts it.
    state->parking = CreateWindowExW(0, kParkingClass, L"", WS_OVERLAPPED, 0, 0, width, height, nullptr,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
    state->view.window =
        CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width, height,
                        state->parking, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (state->parking == nullptr || state->view.window == nullptr)
        return nullptr;
    // Set after creation, so messages sent during CreateWindowExW find no state. The unique_ptr
    // lets go once both windows exist.
    SetWindowLongPtrW(state->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state.get()));
    return state.release();
}

// The user data is cleared first so that messages sent during destruction cannot reach the state.
// Both windows are destroyed by handle, because an adopted view is no longer a child of the
// parking window.
void EngineViewControllerDestroy(EngineViewControllerRef controller) {
    SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, 0);
    DestroyWindow(controller->view.window);
    DestroyWindow(controller->parking);
    delete controller;
    standin::Log("engine view controller destroyed");
}

EngineRef ViewControllerGetEngine(EngineViewControllerRef controller) {
    return controller->engine;
}

// Points into the controller and ends with it.
EngineViewRef ViewControllerGetView(EngineViewControllerRef controller) {
    return &controller->view;
}

void ViewControllerForceRedraw(EngineViewControllerRef controller) {
    standin::Log("engine redraw requested");
    PostMessageW(controller->view.window, kDrawFrame, 0, 0);
}

// Returns 1 with a result of 0 when the message is the one chosen for consuming; otherwise returns
// 0 and leaves the result untouched.
int ViewControllerHandleTopLevelWindowProc(EngineViewControllerRef, void* window, unsigned message, uintptr_t,
                                           intptr_t, intptr_t* result) {
    if (Watched(message))
        standin::Log("engine top-level message=" + MessageNumber(message) +
                     " class=" + standin::ClassName(static_cast<HWND>(window)));
    if (message != 0 && message == ConsumedMessage()) {
        standin::Log("engine consumed message=" + MessageNumber(message));
        *result = 0;
        return 1;
    }
    return 0;
}

void* ViewGetWindowHandle(EngineViewRef view) {
    return view->window;
}

// Holds a single callback: setting another before the next frame replaces the first.
void EngineSetNextFrameCallback(EngineRef engine, EngineNextFrameCallback callback, void* userData) {
    standin::Log("engine next-frame callback set");
    engine->nextFrame = callback;
    engine->nextFrameData = userData;
}

void EngineReloadSystemFonts(EngineRef) {
    standin::Log("engine fonts reloaded");
}

// Each call adds a registrar, even for a name used before; the pointer stays valid until
// EngineDestroy.
EnginePluginRegistrarRef EngineGetPluginRegistrar(EngineRef engine, const char* pluginName) {
    standin::Log(std::string("engine registrar requested name=") + pluginName);
    engine->registrars.push_back(
        std::make_unique<EnginePluginRegistrar>(EnginePluginRegistrar{pluginName, engine}));
    return engine->registrars.back().get();
}

// Falls back to 96 when the monitor cannot be queried.
unsigned EngineGetDpiForMonitor(void* monitor) {
    UINT dpiX = 96;
    UINT dpiY = 96;
    if (FAILED(GetDpiForMonitor(static_cast<HMONITOR>(monitor), MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        dpiX = dpiY = 96;
    standin::Log("engine dpi requested dpi=" + std::to_string(dpiX));
    return dpiX;
}

void EngineResyncOutputStreams(void) {
    standin::Log("engine output streams resynced");
}

// Hands the object over to the engine, whose destruction calls the given destructor on it.
void EnginePluginRegistrarSetService(EnginePluginRegistrarRef registrar, const char* serviceName,
                                     void* service, EngineServiceDestructor destroy) {
    standin::Log("engine service set name=" + std::string(serviceName) + " registrar=" + registrar->name);
    // Services live as long as the engine, like the real engine's.
    registrar->engine->services.push_back({serviceName, service, destroy});
}

const char* EnginePluginRegistrarName(EnginePluginRegistrarRef registrar) {
    return registrar->name.c_str();
}

} // extern "C"
