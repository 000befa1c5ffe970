/*
 * Turns the generated emoji table into groups, searches them, and registers the result as an
 * engine service. groups builds the lists on its first call; search goes through groups, so either
 * may be called first. After that the lists do not change, and the returned reference holds as
 * long as the object lives.
 */
#include "emoji_data_service.h"
#include "emoji_table.h"

#include <algorithm>
#include <mutex>

namespace vesk::emoji {

namespace {

class TableEmojiData final : public EmojiData {
public:
    const QList<EmojiGroup>& groups() const override {
        std::call_once(built_, [this] { build(); });
        return groups_;
    }

    // Each word must occur in the name, the Chinese name or a keyword, but different words may
    // match in different places: for "cat smile", one can be in the name and the other in a
    // keyword. Results keep the table's order.
    QList<EmojiEntry> search(const QString& query, int limit) const override {
        const QStringList words = query.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QList<EmojiEntry> found;
        if (words.isEmpty())
            return found;
        for (const EmojiGroup& group : groups())
            for (const EmojiEntry& entry : group.emojis) {
                // Tested before an entry is added, so a limit of 0 or less gives an empty list.
                if (found.size() >= limit)
                    return found;
                const bool all = std::all_of(words.begin(), words.end(), [&](const QString& word) {
                    if (entry.name.contains(word, Qt::CaseInsensitive) || entry.nameZh.contains(word))
                        return true;
                    return std::any_of(entry.keywords.begin(), entry.keywords.end(), [&](const QString& k) {
                        return k.contains(word, Qt::CaseInsensitive);
                    });
                });
                if (all)
                    found.append(entry);
            }
        return found;
    }

private:
    void build() const {
        for (int i = 0; i < emoji_table::entryCount; ++i) {
            const emoji_table::Entry& row = emoji_table::entries[i];
            const QString group = QString::fromUtf8(row.group);
            // Only the last group is compared, so a group's rows must be adjacent: rows A, A, B, A
            // would give three groups.
            if (groups_.isEmpty() || groups_.last().name != group)
                groups_.append(EmojiGroup{group, {}});
            EmojiEntry entry;
            entry.glyph = QString::fromUtf8(row.glyph);
            entry.name = QString::fromUtf8(row.name);
            entry.nameZh = QString::fromUtf8(row.nameZh);
            entry.keywords = QString::fromUtf8(row.keywords).split(QLatin1Char('|'), Qt::SkipEmptyParts);
            entry.keywords += QString::fromUtf8(row.keywordsZh).split(QLatin1Char('|'), Qt::SkipEmptyParts);
            entry.tones = QString::fromUtf8(row.tones).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            groups_.last().emojis.append(std::move(entry));
        }
    }

    // Mutable because the const groups fills the list; threads that arrive during the build wait
    // for it.
    mutable std::once_flag built_;
    mutable QList<EmojiGroup> groups_;
};

} // namespace

EmojiData* createEmojiData() {
    return new TableEmojiData;
}

} // namespace vesk::emoji

void EmojiPanelRegisterWithRegistrar(EnginePluginRegistrarRef registrar) {
    // The deleter gets a void pointer, so it has to cast back to EmojiData, the type that
    // createEmojiData returns.
    EnginePluginRegistrarSetService(registrar, vesk::EmojiDataService, vesk::emoji::createEmojiData(),
                                    [](void* service) { delete static_cast<vesk::EmojiData*>(service); });
}
