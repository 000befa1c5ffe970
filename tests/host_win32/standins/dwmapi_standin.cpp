// Takes the place of the system's dwmapi.dll (Wine loads it from the program's folder when told to
// prefer native code), because Wine's own DwmSetWindowAttribute does nothing observable.
#include <string>

#include <windows.h>

#include "standin_log.h"

extern "C" __declspec(dllexport) HRESULT WINAPI
    DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID value, DWORD size) {
    std::string line = "dwm set attribute=" + std::to_string(attribute) + " size=" + std::to_string(size);
    if (value != nullptr && size == sizeof(BOOL))
        line += " value=" + std::to_string(*static_cast<const BOOL*>(value));
    line += " class=" + standin::ClassName(window);
    standin::Log(line);
    return S_OK;
}
