// The home screen's chat list: loadChatList over many chats and a million stored messages, beside
// the same previews read with one statement per chat, in the same run.
//     bench_chat_list [chats] [messages per chat]
#include "messages/message_fixtures.h"

#include "store/queries.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr double kBudgetMs = 50.0;
constexpr int kRuns = 5;

// The previews as one statement per chat would read them.
QCoro::Task<int> previewsOneByOne() {
    const SqlRows rows =
        co_await requireAppDatabase().query(QStringLiteral("select * from Chat order by UpdatedAt desc"));
    int found = 0;
    for (const SqlRow& row : rows) {
        const SqlRows newest = co_await requireAppDatabase().query(
            QStringLiteral("select Name,Kind,Text from ") +
            chatTableName(row.value(QStringLiteral("ChatUUID")).toString()) +
            QStringLiteral(" order by MessageUUID desc limit 1"));
        found += newest.isEmpty() ? 0 : 1;
    }
    co_return found;
}

template <typename Run> double bestMs(Run run) {
    double best = 1e18;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer clock;
        clock.start();
        run();
        best = std::min(best, double(clock.nsecsElapsed()) / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int chats = argc > 1 ? atoi(argv[1]) : 500;
    const int perChat = argc > 2 ? atoi(argv[2]) : 2000;
    TempStore store;
    for (int c = 0; c < chats; ++c) {
        const NewChat chat = newChat();
        await(insertNewChat(chat));
        // Filled by one statement per chat: ordered MessageUUIDs, text every other row.
        const QString sql =
            QStringLiteral(
                "with recursive n(i) as (select 1 union all select i+1 from n where i<?) insert into ") +
            messageTableName(chat.chatUuid) +
            QStringLiteral(
                "(MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,AvatarUUID) "
                "select printf('%08x-0000-7000-8000-%012x',i,i),'member',"
                "case when i%2 then 'text' else 'image' end,'message '||i,1700000000+i,'Bob','a' from n");
        await(store.db().execute(sql, sqlArgs(perChat)));
    }
    const qint64 messages = qint64(chats) * perChat;

    int listed = 0;
    const double oneQuery = bestMs([&] { listed = int(await(loadChatList()).size()); });
    int previews = 0;
    const double perChatQueries = bestMs([&] { previews = await(previewsOneByOne()); });
    printf("chat list of %d chats, %lld messages: loadChatList %.1f ms (budget %.0f ms), "
           "a statement per chat %.1f ms\n",
           chats, messages, oneQuery, kBudgetMs, perChatQueries);
    return listed == chats && previews == chats ? 0 : 1;
}
