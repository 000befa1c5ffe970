#include <memory>

#include <objbase.h>
#include <windows.h>

#include "debug_console.h"
#include "engine/engine_project.h"
#include "host_window.h"
#include "utf8.h"

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
    // A console of our own only for a debugger; started from a console we use the parent's.
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent())
        AttachDebugConsole();

    // The engine and some plugins use COM objects that need a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    EngineProject project("data");
    project.setEntryPointArguments(CommandLineArgumentsUtf8());

    auto window = std::make_unique<HostWindow>(project);
    if (!window->CreateTopLevel(L"Vesk", {10, 10}, {1280, 720}))
        return 1;
    window->SetQuitWhenClosed(true);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) != 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }

    CoUninitialize();
    window.reset();
    return 0;
}
