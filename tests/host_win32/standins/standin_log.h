// What the stand-in libraries record of the host's calls: one line per event, appended to the file
// that QO_STANDIN_LOG names (a Windows path), or to standard output without it. Each line is written
// with one call so that lines from the engine, the plugins and the DWM stand-in never interleave.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <windows.h>

namespace standin {

inline std::string Environment(const char* name) {
    char value[1024];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof(value));
    if (length == 0 || length >= sizeof(value))
        return {};
    return std::string(value, length);
}

inline bool EnvironmentFlag(const char* name) {
    return Environment(name) == "1";
}

inline void Log(std::string line) {
    line += '\n';
    const std::string path = Environment("QO_STANDIN_LOG");
    HANDLE file = path.empty()
                      ? GetStdHandle(STD_OUTPUT_HANDLE)
                      : CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || file == nullptr)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (!path.empty())
        CloseHandle(file);
}

inline std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0xF];
    }
    return hex;
}

inline std::string WindowRect(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    char text[96];
    std::snprintf(text, sizeof(text), "(%ld,%ld,%ldx%ld)", rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top);
    return text;
}

inline std::string ClassName(HWND window) {
    char name[128] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

} // namespace standin
