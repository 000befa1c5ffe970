/*
 * Finds the application's folder under the roaming application data and creates it when it is
 * missing. The company and product names are read from the running executable's version block and
 * passed with the executable's path to windowsDataDirPath, which forms the path. Strings are kept
 * as std::u16string and viewed as wchar_t for the Windows calls. A roaming folder that cannot be
 * found, or a directory that does not exist after the attempt to create it, gives no value.
 */
#include "app_data_dir_windows.h"

#include <vector>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <winver.h>

#include "data_dir_rules.h"

namespace vesk {

namespace {

// wchar_t has 16 bits on Windows, so both types share one layout. The pointer is valid only while
// the text lives unchanged.
const wchar_t* wide(const std::u16string& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

std::optional<std::u16string> roamingFolder() {
    PWSTR path = nullptr;
    std::optional<std::u16string> folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)))
        folder = std::u16string(reinterpret_cast<const char16_t*>(path));
    // The buffer has to be freed whether or not the call succeeded; freeing a null pointer does
    // nothing.
    CoTaskMemFree(path);
    return folder;
}

std::u16string executablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        // A path that does not fit is cut and the buffer's size is returned, so only a smaller
        // length proves it whole. Otherwise the buffer grows from 260 to 520, 1040 and so on.
        if (length < buffer.size())
            return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
        buffer.resize(buffer.size() * 2);
    }
}

// Holds a file's version resource. An empty data_ means that there is none or that it could not be
// read, and every lookup then gives no value.
class VersionBlock {
public:
    explicit VersionBlock(const std::u16string& file) {
        DWORD unused = 0;
        const DWORD size = GetFileVersionInfoSizeW(wide(file), &unused);
        if (size == 0)
            return;
        data_.resize(size);
        if (!GetFileVersionInfoW(wide(file), 0, size, data_.data()))
            data_.clear();
    }

    // The string under US English with the Windows code page, else under US English with Unicode.
    std::optional<std::u16string> string(const std::u16string& name) const {
        if (auto value = lookup(u"\\StringFileInfo\\040904e4\\" + name))
            return value;
        return lookup(u"\\StringFileInfo\\040904b0\\" + name);
    }

private:
    std::optional<std::u16string> lookup(const std::u16string& key) const {
        if (data_.empty())
            return std::nullopt;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data_.data(), wide(key), &value, &length) || value == nullptr || length == 0)
            return std::nullopt;
        // VerQueryValueW points into data_, so the text is copied and may outlive the block.
        std::u16string text(static_cast<const char16_t*>(value), length);
        // The length may or may not count the terminator.
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        if (text.empty())
            return std::nullopt;
        return text;
    }

    std::vector<unsigned char> data_;
};

bool isDirectory(const std::u16string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path));
    // The failure value has all bits set and would pass the directory test, so it is ruled out
    // first.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

std::optional<std::u16string> windowsAppDataDir() {
    const std::optional<std::u16string> roaming = roamingFolder();
    if (!roaming)
        return std::nullopt;
    const std::u16string executable = executablePath();
    const VersionBlock versionBlock(executable);
    // Either name may be absent; it is passed on as no value, and windowsDataDirPath gets the
    // executable's path as well.
    const std::optional<std::u16string> company = versionBlock.string(u"CompanyName");
    const std::optional<std::u16string> product = versionBlock.string(u"ProductName");

    std::u16string path = windowsDataDirPath(*roaming, company, product, executable);
    // A path longer than kMaxDataDirPath is returned without being looked up or created.
    if (path.size() > kMaxDataDirPath || isDirectory(path))
        return path;
    // Another process may create it at the same moment, so the outcome is judged by what exists.
    SHCreateDirectoryExW(nullptr, wide(path), nullptr);
    if (!isDirectory(path))
        return std::nullopt;
    return path;
}

} // namespace vesk
