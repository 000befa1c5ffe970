#include "debug_console.h"

#include <cstdio>
#include <io.h>
#include <iostream>

#include <windows.h>

#include "toolkit/engine_api.h"

void AttachDebugConsole() {
    if (!AllocConsole())
        return;
    FILE* reopened = nullptr;
    if (freopen_s(&reopened, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&reopened, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    // std::cout and std::cerr must follow the reopened C streams, and so must the engine's.
    std::ios::sync_with_stdio(true);
    EngineResyncOutputStreams();
}
