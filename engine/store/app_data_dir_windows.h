// The application data folder on Windows. Plain Win32 and C++ so that the host's tests can build it
// without Qt.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// RoamingAppData\CompanyName\ProductName, named from the running executable's version block (the
// executable's name stands in for a missing ProductName). The folder is created with its parents
// when it is missing and its path fits in kMaxDataDirPath characters; a longer path is returned as
// it is. nullopt when the roaming folder is unknown or the folder cannot be created.
std::optional<std::u16string> windowsAppDataDir();

} // namespace vesk
