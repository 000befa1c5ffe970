// Test helper for the Wine harness: sends the running host window the messages that Wine never
// sends by itself, and starts the host with a command line that a Unix shell cannot express.
//   qo_poke colorization | fontchange | close
//   qo_poke dpichanged <dpi> <left> <top> <width> <height>
//   qo_poke spawn-with-unpaired-surrogate <program>   (exit code: the program's)
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

#include "win32_window.h"

namespace {

HWND hostWindow() {
    HWND window = FindWindowW(kHostWindowClassName, nullptr);
    if (window == nullptr)
        std::fputs("qo_poke: no host window\n", stderr);
    return window;
}

int send(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = hostWindow();
    if (window == nullptr)
        return 2;
    SendMessageW(window, message, wparam, lparam);
    return 0;
}

// The suggested rectangle travels by pointer, so it is written into the host's own memory.
int sendDpiChanged(unsigned dpi, const RECT& suggested) {
    HWND window = hostWindow();
    if (window == nullptr)
        return 2;
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, processId);
    if (process == nullptr)
        return 2;
    void* remote = VirtualAllocEx(process, nullptr, sizeof(RECT), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    int status = 2;
    if (remote != nullptr && WriteProcessMemory(process, remote, &suggested, sizeof(RECT), nullptr)) {
        SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(remote));
        status = 0;
    }
    if (remote != nullptr)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return status;
}

int spawnWithUnpairedSurrogate(const wchar_t* program) {
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" before ";
    commandLine += L'\xD800';
    commandLine += L" after";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &child))
        return 2;
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD exitCode = 2;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return static_cast<int>(exitCode);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"colorization")
        return send(WM_DWMCOLORIZATIONCOLORCHANGED, 0xFF2080C0, TRUE);
    if (command == L"fontchange")
        return send(WM_FONTCHANGE, 0, 0);
    if (command == L"close") {
        HWND window = hostWindow();
        return window != nullptr && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 2;
    }
    if (command == L"dpichanged" && argc == 7) {
        const auto number = [&](int i) { return static_cast<LONG>(std::wcstol(argv[i], nullptr, 10)); };
        const RECT suggested{number(3), number(4), number(3) + number(5), number(4) + number(6)};
        return sendDpiChanged(static_cast<unsigned>(number(2)), suggested);
    }
    if (command == L"spawn-with-unpaired-surrogate" && argc == 3)
        return spawnWithUnpairedSurrogate(argv[2]);
    std::fputs("usage: qo_poke colorization|fontchange|close|dpichanged|spawn-with-unpaired-surrogate\n",
               stderr);
    return 2;
}
