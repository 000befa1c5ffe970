// Text conversion at the boundary between Win32 (UTF-16) and the engine (UTF-8).
#pragma once

#include <string>
#include <vector>

// The UTF-8 form of a NUL-terminated UTF-16 text. Null, empty and invalid UTF-16 (such as an unpaired
// surrogate) all give the empty text, so one bad argument cannot take the others down with it.
std::string WideToUtf8(const wchar_t* text);

// The process's command-line arguments after the program name, in order, as UTF-8.
std::vector<std::string> CommandLineArgumentsUtf8();
