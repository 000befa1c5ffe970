// The generated emoji table: one entry per emoji without a skin tone, in chart order.
#pragma once

namespace vesk::emoji_table {

// UTF-8 texts; the word lists are separated by "|", the tones by " ".
struct Entry {
    const char* group;
    const char* glyph;
    const char* name;
    const char* nameZh;
    const char* keywords;
    const char* keywordsZh;
    const char* tones;
};

extern const Entry entries[];
extern const int entryCount;

} // namespace vesk::emoji_table
