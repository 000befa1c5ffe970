/*
 * Turns version-block strings into a folder path by string work alone, without touching the disk.
 * windowsDataDirPath joins the roaming folder, the cleaned company and the cleaned product;
 * cleanFolderName decides whether a part is usable, and executableStem supplies the last part when
 * no product is left.
 */
#include "data_dir_rules.h"

namespace vesk {

namespace {

bool isTrailingSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x00A0 ||
           c == 0x3000 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x1680 || c == 0x0085 || c == 0xFEFF;
}

} // namespace

// Characters that Windows forbids in file names become underscores, then trailing whitespace goes,
// then trailing dots: "Acme: Co. " becomes "Acme_ Co". A string of dots alone ends up empty and
// gives nullopt.
std::optional<std::u16string> cleanFolderName(std::u16string_view raw) {
    std::u16string name(raw);
    for (char16_t& c : name) {
        switch (c) {
        case u'<':
        case u'>':
        case u':':
        case u'"':
        case u'/':
        case u'\\':
        case u'|':
        case u'?':
        case u'*':
            c = u'_';
            break;
        default:
            break;
        }
    }
    while (!name.empty() && isTrailingSpace(name.back()))
        name.pop_back();
    while (!name.empty() && name.back() == u'.')
        name.pop_back();
    if (name.size() > 255)
        name.resize(255);
    if (name.empty())
        return std::nullopt;
    return name;
}

std::u16string executableStem(std::u16string_view executablePath) {
    const auto slash = executablePath.find_last_of(u"\\/");
    std::u16string_view name =
        slash == std::u16string_view::npos ? executablePath : executablePath.substr(slash + 1);
    const auto dot = name.find_last_of(u'.');
    // A dot in first place is part of the name: "tool.v2.exe" gives "tool.v2", but ".exe" stays
    // whole.
    if (dot != std::u16string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return std::u16string(name);
}

std::u16string windowsDataDirPath(std::u16string_view roaming, std::optional<std::u16string_view> company,
                                  std::optional<std::u16string_view> product,
                                  std::u16string_view executablePath) {
    std::u16string path(roaming);
    auto append = [&path](std::u16string_view part) {
        // A roaming folder such as "C:\" already ends in a separator and gets no second one.
        if (!path.empty() && path.back() != u'\\')
            path += u'\\';
        path += part;
    };
    if (company) {
        if (auto cleaned = cleanFolderName(*company))
            append(*cleaned);
    }
    std::optional<std::u16string> cleanedProduct;
    if (product)
        cleanedProduct = cleanFolderName(*product);
    append(cleanedProduct ? *cleanedProduct : executableStem(executablePath));
    return path;
}

} // namespace vesk
