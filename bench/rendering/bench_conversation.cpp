// Opening a conversation of 10,000 stored messages of mixed kinds and paging back through all of
// it: the time to the first drawn page, the time of each older page (store read, rows and the
// drawing of the page), and the resident memory with 50 chats in the store and all 10,000 rows
// loaded. The baseline of each figure is measured in the same run: the store's own read of the same
// pages, and the resident memory before the conversation opened.
//     bench_conversation
#include "engine/test_support.h"

#include "app/app_root.h"
#include "conversation/chat_screen.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_view.h"
#include "core/uuid.h"
#include "messages/message_tables.h"
#include "store/database.h"
#include "store/migrations.h"

#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

constexpr int kChats = 50;
constexpr int kMessages = 10000;
constexpr double kFirstPageBudgetMs = 100;
constexpr double kOlderPageBudgetMs = 50;
constexpr double kMemoryBudgetMb = 150;

// Every wait in this file goes through these two overloads, which pass 600000 on to the test
// helper, so call sites can await a task without giving a limit of their own.
template <typename T> T await(QCoro::Task<T> task) {
    return vesk::test::await(std::move(task), 600000);
}
inline void await(QCoro::Task<void> task) {
    vesk::test::await(std::move(task), 600000);
}

// Reads the VmRSS line of the process status, drops the six characters of its label and takes the
// first field, which is in kB: 204800 kB gives 200.0. The result is 0 when the file can't be
// opened or has no such line.
double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// Pads n with zeros to the twelve digits of the last UUID group, so 7 ends in 000000000007. The
// same n gives the same id again, which lets main name a chat by its number without keeping a
// list.
QString chatId(int n) {
    return QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// The last digit of n picks the kind: 0 to 3 give markdown, image, file and video, and 4 to 9 give
// text, so 10,000 messages hold 1,000 of each of the first four and 6,000 texts. Every third
// message is by u-me; n = 8 is a text from u-other-1, named Member 1.
MessageRecord mixed(int n, const QString& chat) {
    MessageRecord r;
    r.messageUuid = newUuidV7();
    r.chatUuid = chat;
    r.userUuid = n % 3 ? QStringLiteral("u-other-%1").arg(n % 7) : QStringLiteral("u-me");
    r.name = QStringLiteral("Member %1").arg(n % 7);
    r.avatarUuid = QString();
    // Messages lie 30 seconds apart, so creation times rise with n. The version 7 UUID above takes
    // its time from the moment of the call, not from this value.
    r.createdAt = 1700000000 + n * 30;
    switch (n % 10) {
    case 0:
        r.kind = QStringLiteral("markdown");
        r.text = QStringLiteral("**Note %1** with `code`, ~~old~~ :rocket:\n\n```\nint x = %1;\n```\n\n"
                                "| a | b |\n|---|---|\n| %1 | two |\n\n- [x] done\n- [ ] open")
                     .arg(n);
        break;
    case 1:
        r.kind = QStringLiteral("image");
        r.fileUuid = newUuidV4();
        r.width = 1200;
        r.height = 900;
        r.size = 345678;
        r.fileName = QStringLiteral("photo-%1.jpg").arg(n);
        break;
    case 2:
        r.kind = QStringLiteral("file");
        r.fileUuid = newUuidV4();
        r.size = 12345;
        r.fileName = QStringLiteral("notes-%1.pdf").arg(n);
        break;
    case 3:
        r.kind = QStringLiteral("video");
        r.fileUuid = newUuidV4();
        r.thumbnailUuid = newUuidV4();
        r.width = 1280;
        r.height = 720;
        r.duration = 30;
        r.size = 4567890;
        r.fileName = QStringLiteral("clip-%1.mp4").arg(n);
        break;
    default:
        r.kind = QStringLiteral("text");
        r.text = QStringLiteral("Message number %1: a line of ordinary chat text that wraps once the bubble "
                                "is narrow enough to need it.")
                     .arg(n);
    }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // The tables must be migrated and the database registered before the loops below, because the
    // store functions they call take no database argument.
    auto db = await(Database::open(dir.filePath(QStringLiteral("vesk.db"))));
    await(ensureMigrationTable(*db));
    await(runMigrations(*db));
    setAppDatabase(db);
    for (int c = 0; c < kChats; ++c) {
        NewChat chat;
        chat.chatUuid = chatId(c);
        // Each chat has an identity of its own.
        chat.userUuid = c == 0 ? QStringLiteral("u-me") : QStringLiteral("u-me-%1").arg(c);
        chat.key = QStringLiteral("key");
        chat.chatName = QStringLiteral("Chat %1").arg(c);
        chat.name = QStringLiteral("Me");
        chat.avatarUuid = newUuidV4();
        await(insertNewChat(chat));
    }
    // Chat 0 is the one opened. Its user is u-me, the author mixed() gives to every third message,
    // so the screen shows both own and foreign messages.
    const QString chatUuid = chatId(0);
    for (int n = 0; n < kMessages; ++n)
        await(storeReceivedMessage(mixed(n, chatUuid)));
    // The other 49 chats get 20 messages each, 980 rows in all, and are never opened.
    for (int c = 1; c < kChats; ++c)
        for (int n = 0; n < 20; ++n)
            await(storeReceivedMessage(mixed(n, chatId(c))));

    // Baseline: the store's own reads of every page.
    QElapsedTimer clock;
    std::vector<double> storePages;
    std::optional<QString> before;
    // Each read passes the id of the previous page's last row as the cursor, and the first passes
    // none. The loop ends on an empty page, whose time is recorded too, so storePages has one
    // entry more than there are pages with rows.
    for (;;) {
        clock.start();
        const QList<MessageRecord> page = await(loadLocalPage(chatUuid, before));
        storePages.push_back(clock.nsecsElapsed() / 1e6);
        if (page.isEmpty())
            break;
        before = page.last().messageUuid;
    }
    // Taken after the store reads and before the screen exists, so memory kept from those reads
    // counts towards the baseline and not as growth caused by the screen.
    const double baselineMb = residentMb();

    ChatScreenParams params;
    params.token = QStringLiteral("tok");
    params.chat.chatUuid = chatUuid;
    params.chat.userUuid = QStringLiteral("u-me");
    params.chat.key = QStringLiteral("key");
    params.chat.name = QStringLiteral("Me");
    params.markdownEnabled = true;

    // Started before the constructor, so the first-page figure covers building, sizing and showing
    // the screen as well as loading and drawing the rows.
    clock.start();
    auto* screen = new ChatScreen(params);
    screen->resize(900, 800);
    screen->senderLookup()->setServices({});
    // Set before the screen is shown, so that no configured pause adds to the older-page times.
    screen->state()->history().olderPagePause = 0ms;
    screen->show();
    MessageView* view = screen->messageView();
    MessageListModel* rows = screen->messageModel();
    while (rows->rowCount() == 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // repaint() draws before it returns, which puts the drawing inside the measured time; update()
    // would only schedule it.
    view->viewport()->repaint();
    const double firstPageMs = clock.nsecsElapsed() / 1e6;

    std::vector<double> olderPages;
    while (true) {
        const int count = rows->rowCount();
        // The user scrolls to the oldest row shown; from the newest end first, so that the bar moves.
        QScrollBar* bar = view->verticalScrollBar();
        bar->setValue(bar->maximum());
        // Restarted after the jump to the newest end, so only the scroll to the top and what
        // follows from it are timed.
        clock.start();
        bar->setValue(0);
        QElapsedTimer waited;
        waited.start();
        // No new row within 3 seconds is taken as the end of the history. That last attempt leaves
        // the loop before its time is recorded, so the wait doesn't distort the worst page.
        while (rows->rowCount() == count && waited.elapsed() < 3000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (rows->rowCount() == count)
            break;
        view->viewport()->repaint();
        olderPages.push_back(clock.nsecsElapsed() / 1e6);
        // Rows can show up while the load is still marked as running. The next scroll waits for
        // the mark to clear, outside the timed part.
        while (screen->state()->history().loadingOlder)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double loadedMb = residentMb();

    // An empty list gives 0, since max_element would return an end iterator that can't be read.
    const auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    const auto at = [](const std::vector<double>& v, size_t i) { return i < v.size() ? v[i] : 0.0; };
    std::printf("rows loaded: %d of %d\n", rows->rowCount(), kMessages);
    std::printf("first drawn page: %.1f ms (budget %.0f ms; store read of it %.1f ms)\n", firstPageMs,
                kFirstPageBudgetMs, at(storePages, 0));
    std::printf("older page, worst of %zu: %.1f ms (budget %.0f ms; worst store read %.1f ms)\n",
                olderPages.size(), worst(olderPages), kOlderPageBudgetMs, worst(storePages));
    // Depth counts from 1, so depth 50 is index 49; a depth that was not reached prints 0.0.
    std::printf("older page at depth 1, 50, last: %.1f, %.1f, %.1f ms\n", at(olderPages, 0),
                at(olderPages, 49), olderPages.empty() ? 0.0 : olderPages.back());
    std::printf(
        "resident memory, %d chats and all rows loaded: %.1f MB (budget %.0f MB; before opening %.1f MB)\n",
        kChats, loadedMb, kMemoryBudgetMb, baselineMb);
    // The row count is part of the verdict, so paging that stalls before the oldest message fails
    // the run even if each measured page was fast.
    const bool met = rows->rowCount() == kMessages && firstPageMs <= kFirstPageBudgetMs &&
                     worst(olderPages) <= kOlderPageBudgetMs && loadedMb <= kMemoryBudgetMb;
    std::printf("%s\n", met ? "within budget" : "OVER BUDGET");
    // The screen goes before the database it reads from, and the event loop runs for 50 ms in
    // between so that pending events are handled before the store closes.
    delete screen;
    QTest::qWait(50);
    await(closeDatabase());
    return met ? 0 : 1;
}
