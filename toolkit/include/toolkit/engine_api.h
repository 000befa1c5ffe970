// Plain function interface of the toolkit engine library.
//
// The host programs (Linux and Windows) and the application module talk to the engine only through
// these functions. Window handles are opaque: a QWidget* on Linux, an HWND on Windows.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ENGINE_LIBRARY_BUILD)
#define ENGINE_EXPORT __declspec(dllexport)
#else
#define ENGINE_EXPORT __declspec(dllimport)
#endif
#else
#define ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EngineInstance* EngineRef;
typedef struct EngineView* EngineViewRef;
typedef struct EngineViewControllerState* EngineViewControllerRef;
typedef struct EnginePluginRegistrar* EnginePluginRegistrarRef;

// What the engine needs to start: folders and files are relative to the executable's folder unless
// absolute. Arguments are UTF-8 and exclude the program name.
typedef struct {
    const char* assetsPath;
    const char* icuDataPath;
    const char* moduleLibraryPath;
    int argumentCount;
    const char* const* arguments;
} EngineProjectProperties;

typedef void (*EngineNextFrameCallback)(void* userData);
typedef void (*EngineServiceDestructor)(void* service);

// Creates the engine, loads the module and runs its entry point. Returns null on failure, after
// writing one line to standard error.
ENGINE_EXPORT EngineRef EngineCreate(const EngineProjectProperties* project);
ENGINE_EXPORT void EngineDestroy(EngineRef engine);

// A view of the given size in physical pixels for an engine. Returns null on failure.
ENGINE_EXPORT EngineViewControllerRef EngineViewControllerCreate(int width, int height, EngineRef engine);
ENGINE_EXPORT void EngineViewControllerDestroy(EngineViewControllerRef controller);
ENGINE_EXPORT EngineRef ViewControllerGetEngine(EngineViewControllerRef controller);
ENGINE_EXPORT EngineViewRef ViewControllerGetView(EngineViewControllerRef controller);
ENGINE_EXPORT void ViewControllerForceRedraw(EngineViewControllerRef controller);
// Gives the engine and its plugins a look at a top-level window message. Returns non-zero when the
// message was consumed; *result then holds the value to return from the window procedure.
ENGINE_EXPORT int ViewControllerHandleTopLevelWindowProc(EngineViewControllerRef controller, void* window,
                                                         unsigned message, uintptr_t wparam, intptr_t lparam,
                                                         intptr_t* result);
ENGINE_EXPORT void* ViewGetWindowHandle(EngineViewRef view);

// Runs the callback once, after the next frame has been drawn.
ENGINE_EXPORT void EngineSetNextFrameCallback(EngineRef engine, EngineNextFrameCallback callback,
                                              void* userData);
ENGINE_EXPORT void EngineReloadSystemFonts(EngineRef engine);
ENGINE_EXPORT EnginePluginRegistrarRef EngineGetPluginRegistrar(EngineRef engine, const char* pluginName);
ENGINE_EXPORT unsigned EngineGetDpiForMonitor(void* monitor);
ENGINE_EXPORT void EngineResyncOutputStreams(void);

// Plugins hand the engine their platform service objects; the module looks them up by name.
ENGINE_EXPORT void EnginePluginRegistrarSetService(EnginePluginRegistrarRef registrar, const char* serviceName,
                                                   void* service, EngineServiceDestructor destroy);
ENGINE_EXPORT const char* EnginePluginRegistrarName(EnginePluginRegistrarRef registrar);

#ifdef __cplusplus
}
#endif
