// Prints what windowsAppDataDir gives for this executable's version block, and whether the folder
// exists afterwards. Built several times with different version blocks.
#include <cstdio>
#include <string>

#include <windows.h>

#include "app_data_dir_windows.h"
#include "utf8.h"

int wmain() {
    const std::optional<std::u16string> folder = vesk::windowsAppDataDir();
    if (!folder) {
        std::puts("data-dir none");
        return 1;
    }
    const auto* path = reinterpret_cast<const wchar_t*>(folder->c_str());
    const DWORD attributes = GetFileAttributesW(path);
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    std::printf("data-dir path=%s\ndata-dir exists=%d\n", WideToUtf8(path).c_str(), exists ? 1 : 0);
    return 0;
}
