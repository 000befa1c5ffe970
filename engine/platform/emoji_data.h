// Platform service: the emoji the panel offers, in groups, with names, search words and skin tones.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace vesk {

inline constexpr char EmojiDataService[] = "emoji_data";

struct EmojiEntry {
    QString glyph;
    QString name;   // English
    QString nameZh; // empty when the Chinese annotations have none
    // English and Chinese search words, the subgroup's name among them.
    QStringList keywords;
    // The five skin-tone variants from light to dark; empty when the emoji has none.
    QStringList tones;
};

struct EmojiGroup {
    QString name;
    QList<EmojiEntry> emojis;
};

class EmojiData {
public:
    virtual ~EmojiData() = default;
    // In the order of the Unicode emoji charts; built once, stays valid as long as the service.
    virtual const QList<EmojiGroup>& groups() const = 0;
    // The emoji whose name or a search word contains every word of `query`, ignoring case, in chart
    // order, at most `limit` of them.
    virtual QList<EmojiEntry> search(const QString& query, int limit) const = 0;
};

} // namespace vesk
