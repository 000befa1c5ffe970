// How the Windows application data folder is named from the host's version block. Plain C++ so
// that the Windows build, which has no Qt, shares it with the module.
#pragma once

#include <optional>
#include <string>

namespace vesk {

// Longest path for which the folder is created.
inline constexpr std::size_t kMaxDataDirPath = 260;

// Makes a version-block string usable as a folder name; nullopt when nothing usable is left.
std::optional<std::u16string> cleanFolderName(std::u16string_view raw);

// The executable's file name without its folder and its last extension.
std::u16string executableStem(std::u16string_view executablePath);

// roaming\company\product, where company is left out when missing and product falls back to the
// executable's name.
std::u16string windowsDataDirPath(std::u16string_view roaming, std::optional<std::u16string_view> company,
                                  std::optional<std::u16string_view> product,
                                  std::u16string_view executablePath);

} // namespace vesk
