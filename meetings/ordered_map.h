// A map that keeps its keys in the order they were first put, for the meeting's peers and videos.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace vesk {

// Entries in the order they were first put; putting a present key keeps its place.
template <typename Value> class OrderedMap {
public:
    bool contains(const QString& key) const { return find(key) != entries_.end(); }
    Value value(const QString& key) const {
        const auto found = find(key);
        return found == entries_.end() ? Value{} : found->second;
    }
    void insert(const QString& key, Value value) {
        if (auto found = find(key); found != entries_.end())
            found->second = std::move(value);
        else
            entries_.append({key, std::move(value)});
    }
    Value take(const QString& key) {
        auto found = find(key);
        if (found == entries_.end())
            return Value{};
        Value value = std::move(found->second);
        entries_.erase(found);
        return value;
    }
    std::pair<QString, Value> takeFirst() { return entries_.takeFirst(); }
    QStringList keys() const {
        QStringList keys;
        for (const auto& entry : entries_)
            keys << entry.first;
        return keys;
    }
    const QList<std::pair<QString, Value>>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    auto find(const QString& key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == key; });
    }
    auto find(const QString& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == key; });
    }

    QList<std::pair<QString, Value>> entries_;
};

} // namespace vesk
