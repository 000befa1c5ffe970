// The message search page over a chat of a million messages, half English, half Chinese: the time
// from submitting a keyword to its first page of results painted on screen, and to the full count,
// for a common and a rare keyword, beside the same query run by the sqlite3 shell on the same file.
//     bench_search [messages]
#include "messages/message_fixtures.h"

#include "screens/search/message_search_screen.h"
#include "store/queries.h"

#include <cstdio>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTreeView>

using namespace vesk;
using namespace vesk::test;

namespace {

constexpr double kFirstPageBudgetMs = 300.0;

// Marks the first paint of the list that shows a read row, or that shows an empty finished search.
class FirstPaint : public QObject {
public:
    FirstPaint(MessageSearchScreen& screen, QElapsedTimer& clock) : screen_(screen), clock_(clock) {
        screen.list()->viewport()->installEventFilter(this);
    }
    double ms = -1;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && ms < 0 && clock_.isValid()) {
            const SearchResultsModel* results = screen_.state()->results();
            if ((results->rowCount() > 0 && results->record(0)) ||
                (!screen_.state()->busy && results->rowCount() == 0))
                ms = clock_.nsecsElapsed() / 1e6;
        }
        return false;
    }

private:
    MessageSearchScreen& screen_;
    QElapsedTimer& clock_;
};

struct Run {
    double firstPageMs = 0;
    double fullCountMs = 0;
    int count = 0;
};

Run searchOnScreen(const ChatRow& chat, const QString& keyword) {
    MessageSearchScreen screen(QStringLiteral("token"), chat);
    screen.resize(800, 700);
    screen.show();
    QTest::qWait(50);
    // Starts with the store's worker idle: a statement issued now runs at once.
    await(requireAppDatabase().query(QStringLiteral("select 1")));
    QElapsedTimer clock;
    FirstPaint paint(screen, clock);
    screen.keywordField()->setText(keyword);
    clock.start();
    QTest::keyClick(screen.keywordField(), Qt::Key_Return);
    Run run;
    while (screen.state()->busy)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.fullCountMs = clock.nsecsElapsed() / 1e6;
    QDeadlineTimer deadline(10000);
    while (paint.ms < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    run.firstPageMs = paint.ms;
    run.count = screen.state()->results()->rowCount();
    return run;
}

// The query of searchMessages, run by the shell; its output is read and dropped.
double shellMs(const QString& file, const QString& table, const QString& keyword, int* rows) {
    const QString sql =
        QStringLiteral("select * from %1 where (Kind='text' OR Kind='markdown') AND Text like "
                       "'%%2%' order by MessageUUID desc;")
            .arg(table, keyword);
    QProcess shell;
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("sqlite3"), {file, sql});
    shell.waitForFinished(120000);
    const double ms = clock.nsecsElapsed() / 1e6;
    *rows = int(shell.readAllStandardOutput().count('\n'));
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int messages = argc > 1 ? atoi(argv[1]) : 1000000;
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) {
        fprintf(stderr, "the sqlite3 shell is needed for the baseline\n");
        return 2;
    }
    TempStore store;
    const NewChat chat = newChat();
    await(insertNewChat(chat));
    const QString table = messageTableName(chat.chatUuid);
    // Every other message in Chinese; one in 50,000 holds the rare word; every tenth is an image.
    await(store.db().execute(
        QStringLiteral(
            "with recursive n(i) as (select 1 union all select i+1 from n where i<?) insert into ") +
            table +
            QStringLiteral("(MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,AvatarUUID) "
                           "select printf('%08x-%04x-7000-8000-%012x',i/65536,i%65536,i),'member'||(i%5),"
                           "case when i%10=0 then 'image' else 'text' end,"
                           "case when i%50000=7 then 'a zebra crossing at row '||i "
                           "when i%2 then 'hello world, message number '||i||' of the day' "
                           "else '你好世界，这是今天的第'||i||'条消息，我们去公园散步吧' end,"
                           "1700000000+i,'Member '||(i%5),'' from n"),
        sqlArgs(messages)));
    const ChatRow row = *await(findChat(chat.chatUuid));

    bool ok = true;
    for (const QString& keyword : {QStringLiteral("公园"), QStringLiteral("o"), QStringLiteral("zebra")}) {
        // The first run warms the file cache for both.
        searchOnScreen(row, keyword);
        const Run run = searchOnScreen(row, keyword);
        int shellRows = 0;
        const double shell = shellMs(store.path() + QStringLiteral("/vesk.db"), table, keyword, &shellRows);
        printf(
            "search \"%s\" in %d messages: first page on screen %.1f ms (budget %.0f ms), full count %.1f ms "
            "(%d rows); sqlite3 shell, same query %.1f ms (%d rows)\n",
            keyword.toUtf8().constData(), messages, run.firstPageMs, kFirstPageBudgetMs, run.fullCountMs,
            run.count, shell, shellRows);
        ok = ok && run.count == shellRows && run.firstPageMs >= 0;
    }
    return ok ? 0 : 1;
}
