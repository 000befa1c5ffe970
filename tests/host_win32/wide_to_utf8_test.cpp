// WideToUtf8 as Wine runs it: exact UTF-8 for valid text, the empty text for anything that is not
// valid UTF-16. Prints one line per case and exits 1 when any case fails.
#include <cstdio>
#include <string>

#include "utf8.h"

namespace {

struct Case {
    const char* name;
    const wchar_t* input;
    std::string expected;
};

std::string hex(const std::string& bytes) {
    std::string text;
    char digits[4];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", byte);
        text += digits;
    }
    return text;
}

} // namespace

int wmain() {
    const Case cases[] = {
        {"null", nullptr, ""},
        {"empty", L"", ""},
        {"ascii", L"abc", "abc"},
        {"two, three and four bytes", L"h\u00e9llo \u2713 \u65e5\u672c \U0001F600",
         "h\xc3\xa9llo \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"},
        {"unpaired high surrogate",
         L"a\xD800"
         L"b",
         ""},
        {"unpaired low surrogate", L"\xDC00", ""},
        {"high surrogate at the end", L"abc\xD83D", ""},
        {"pair in the wrong order", L"\xDE00\xD83D", ""},
    };
    int failures = 0;
    for (const Case& c : cases) {
        const std::string got = WideToUtf8(c.input);
        if (got == c.expected) {
            std::printf("ok %s\n", c.name);
        } else {
            ++failures;
            std::printf("FAIL %s: got %s want %s\n", c.name, hex(got).c_str(), hex(c.expected).c_str());
        }
    }
    return failures == 0 ? 0 : 1;
}
