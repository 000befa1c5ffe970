/*
 * Converts UTF-16 to UTF-8 in two passes, one to measure and one to write, and applies this to the
 * command line. An argument that cannot be converted stays in the list as an empty text, so the
 * others keep their positions.
 */
#include "utf8.h"

#include <cwchar>

#include <windows.h>

#include <shellapi.h>

std::string WideToUtf8(const wchar_t* text) {
    if (text == nullptr)
        return {};
    // Strict conversion: without WC_ERR_INVALID_CHARS a lone surrogate silently becomes U+FFFD.
    constexpr DWORD flags = WC_ERR_INVALID_CHARS;
    const int sizeWithTerminator =
        WideCharToMultiByte(CP_UTF8, flags, text, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 counts the terminator too: "né" measures 4 bytes and gives a result of 3. A
    // size of 1 is the empty text, 0 a failed conversion.
    if (sizeWithTerminator <= 1)
        return {};
    std::string result(static_cast<std::size_t>(sizeWithTerminator - 1), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, flags, text, static_cast<int>(std::wcslen(text)),
                                            result.data(), static_cast<int>(result.size()), nullptr, nullptr);
    if (written <= 0)
        return {};
    return result;
}

std::vector<std::string> CommandLineArgumentsUtf8() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr)
        return {};
    std::vector<std::string> arguments;
    // argv[0] is the program itself; the application module never sees it.
    for (int i = 1; i < count; ++i)
        arguments.push_back(WideToUtf8(argv[i]));
    // One block holds the array and its strings, so one call frees both, after the texts have been
    // copied.
    LocalFree(argv);
    return arguments;
}
