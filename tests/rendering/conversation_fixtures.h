// Services for a conversation screen whose newest page is a fixed list of records: the data folder
// is `dir`, there is no draft, no sticker and no gap marker, and every answer comes after a pause
// as the store's would.
#pragma once

#include "conversation/chat_services.h"
#include "model/message_record.h"

#include <qcorotimer.h>

#include <chrono>

namespace vesk::test {

// `rows` oldest first; older pages are empty.
inline ChatServices fixedConversation(QString dir, QList<MessageRecord> rows) {
    using namespace std::chrono_literals;
    ChatServices s;
    s.appDataDir = [dir]() -> QCoro::Task<QString> {
        co_await QCoro::sleepFor(0ms);
        co_return dir;
    };
    s.loadDraft = [](QString) -> QCoro::Task<std::optional<QString>> {
        co_await QCoro::sleepFor(0ms);
        co_return std::nullopt;
    };
    s.saveDraft = [](QString, QString) -> QCoro::Task<void> { co_await QCoro::sleepFor(0ms); };
    s.loadStickers = []() -> QCoro::Task<SqlRows> {
        co_await QCoro::sleepFor(0ms);
        co_return SqlRows{};
    };
    s.loadLocalPage = [rows](QString, std::optional<QString> before) -> QCoro::Task<QList<MessageRecord>> {
        co_await QCoro::sleepFor(0ms);
        QList<MessageRecord> page;
        if (!before)
            for (auto it = rows.crbegin(); it != rows.crend(); ++it)
                page << *it;
        co_return page;
    };
    s.loadGapMarkers = [](QString) -> QCoro::Task<QStringList> {
        co_await QCoro::sleepFor(0ms);
        co_return QStringList{};
    };
    return s;
}

} // namespace vesk::test
