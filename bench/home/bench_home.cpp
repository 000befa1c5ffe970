// Start-up of the home screen over a large store: the time from the Auth reply to the first paint
// of the chat list once the splash has gone (the settings, the chat list, Time, the node link and
// LastPageMessages from the local chat service in between), and the peak resident memory (VmHWM)
// of the run. 500 chats against a baseline of 5, both over 1,000,000 stored messages.
//     bench_home [runs]
// Each run is a child process of its own, so that its memory peak is its own. The stores and the
// service's data are built once into the build tree and copied for every run.
#include "devserver/devserver_process.h"
#include "engine/test_support.h"

#include "api/api_client.h"
#include "app/app_root.h"
#include "core/app_config.h"
#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "screens/home/chat_list_view.h"
#include "screens/home/home_screen.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"

#include <algorithm>
#include <cstdio>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>
#include <unistd.h>

using namespace vesk;

namespace {

// Runs its own executable in two further modes and reports on what they do. With --build it fills
// a cache directory with the service's data and a client store, marked by a file named ready; with
// --run it copies that cache, starts the service, shows the home screen and prints one result
// line. Without either, main builds a missing cache, starts the runs one after another, parses
// their lines and prints the median time and the highest memory peak for 5 and for 500 chats.
constexpr int kMessages = 1000000;
// Both budgets are only printed beside the figures for 500 chats; exceeding them does not change
// the exit code.
constexpr qint64 kBudgetMs = 400;
constexpr qint64 kBudgetMb = 100;

// Building the store takes minutes; each step may take a while.
template <typename T> T await(QCoro::Task<T> task) {
    return vesk::test::await(std::move(task), 600000);
}

QString randomKey() {
    QByteArray bytes(32, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(bytes.toHex());
}

// Directories are made as files need them, so empty ones are not copied. QFile::copy does not
// overwrite, so the target must not hold these files yet. The first failure stops the copy and
// leaves what was done so far.
bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

// The peak of the calling process itself, in the kernel's kB, or -1 when it cannot be read.
qint64 peakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

// The service's account with `chats` chats, and this device's store of them with `messages`
// messages spread evenly over their tables.
int buildCache(const QString& dir, int chats, int messages) {
    // Whatever an interrupted build left behind is dropped, so the store is filled from empty.
    QDir(dir).removeRecursively();
    testing::DevServerProcess server(QDir(dir).filePath(QStringLiteral("server")));
    if (!server.start()) {
        fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    setAppConfig(AppConfig::fromFile(server.configPath()));
    QString error;
    const QString token = server.signIn(QStringLiteral("bench@example.org"), &error);
    if (token.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString clientDir = QDir(dir).filePath(QStringLiteral("client"));
    QDir().mkpath(clientDir);
    // The database is opened and migrated before the first insert, which needs the tables.
    setAppDatabase(await(Database::open(QDir(clientDir).filePath(QStringLiteral("vesk.db")))));
    await(ensureMigrationTable(*appDatabase()));
    await(runMigrations(*appDatabase()));
    await(insertAuth(token, QStringLiteral("bench@example.org")));
    // 500 chats get 2,000 messages each and 5 chats get 200,000, so the total is the same. The
    // base lies ten seconds back for every message, 10,000,000 s in all, while the newest message
    // is only 1,000,000 s after it, which keeps all times in the past.
    const int perChat = messages / chats;
    const qint64 base = QDateTime::currentSecsSinceEpoch() - 10 * qint64(messages);
    for (int i = 0; i < chats; ++i) {
        const QJsonObject created =
            QJsonDocument::fromJson(
                await(apiGet(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}})).toUtf8())
                .object();
        NewChat chat;
        chat.chatUuid = created[QStringLiteral("ChatUUID")].toString();
        chat.userUuid = created[QStringLiteral("UserUUID")].toString();
        chat.key = randomKey();
        chat.chatName = QStringLiteral("Chat number %1 of the benchmark").arg(i + 1);
        chat.name = QStringLiteral("Bench");
        // AvatarUUID is unique across the Avatar table.
        chat.avatarUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        await(insertNewChat(chat));
        const QString table = messageTableName(chat.chatUuid);
        // Built by concatenation: the printf pattern's "%0…" must not meet QString::arg.
        const QString prefix = QStringLiteral("0190%1-0000-7000-8000-").arg(i, 4, 16, QLatin1Char('0'));
        // One statement makes all rows of the chat by counting k from 1 to perChat. The arguments
        // follow the order of the question marks: row count, prefix, base time, step. The step is
        // the number of chats, so with 500 chats the messages of one chat are 500 s apart and the
        // last is at base + 1,000,000.
        await(appDatabase()->execute(
            QStringLiteral("insert into ") + table +
                QStringLiteral("(MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,AvatarUUID) "
                               "with recursive k(i) as (select 1 union all select i+1 from k where i<?) "
                               "select ? || printf('%012d', i), 'member', 'text', "
                               "'message ' || i || ' of the benchmark', ?+i*?, 'Member', '' from k"),
            sqlArgs(perChat, prefix, base, qint64(chats))));
        // The time of the chat's newest message plus its number, so that no two chats share an
        // UpdatedAt.
        await(appDatabase()->execute(QStringLiteral("update Chat set UpdatedAt=? where ChatUUID=?"),
                                     sqlArgs(base + qint64(perChat) * chats + i, chat.chatUuid)));
    }
    // The store is closed and the service stopped before the cache is marked, so that runs copy
    // files nobody is writing. The marker comes last because it is all main checks.
    await(closeDatabase());
    server.stop();
    QFile ready(QDir(dir).filePath(QStringLiteral("ready")));
    return ready.open(QIODevice::WriteOnly) ? 0 : 1;
}

// One start-up over a copy of the cache; prints "result <ms> <peak kB> <rows>".
int runOnce(const QString& cache) {
    QTemporaryDir work;
    // Service and client both work on copies, so every run starts from the same stored state and
    // the cache stays unchanged.
    const QString serverDir = QDir(work.path()).filePath(QStringLiteral("server"));
    const QString dataDir = QDir(work.path()).filePath(QStringLiteral("data"));
    if (!copyTree(QDir(cache).filePath(QStringLiteral("server")), serverDir) ||
        !copyTree(QDir(cache).filePath(QStringLiteral("client")),
                  QDir(dataDir).filePath(QStringLiteral("vesk")))) {
        fprintf(stderr, "the cached stores could not be copied\n");
        return 1;
    }
    // Qt derives the user's data location from this variable, so it is set before AppRoot exists.
    // The client store was copied to the vesk directory below it.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataDir));
    testing::DevServerProcess server(serverDir);
    if (!server.start()) {
        fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    setAppConfig(AppConfig::fromFile(server.configPath()));

    QElapsedTimer sinceAuth;
    // Connected before AppRoot is built so that the reply cannot be missed. The isValid check lets
    // only the first Auth reply start the clock.
    QObject::connect(&apiHttpClient(), &QNetworkAccessManager::finished, [&](QNetworkReply* reply) {
        if (!sinceAuth.isValid() && reply->url().path().endsWith(QLatin1String("/Auth")))
            sinceAuth.start();
    });
    HomeScreen* screen = nullptr;
    // AppRoot must call this factory within its constructor, because screen is dereferenced below
    // before the event loop runs.
    AppRoot root(nullptr, [&] { return screen = new HomeScreen(nullptr, true); });
    root.resize(1000, 700);

    struct FirstPaint : QObject {
        std::function<void()> onPaint;
        // Called before the widget handles its event; returning false lets the painting go ahead.
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } firstPaint;
    int code = 1;
    firstPaint.onPaint = [&] {
        // Paints before the Auth reply, under the splash or of an empty list do not count; the
        // closure stays in place for the next one.
        if (!sinceAuth.isValid() || screen->splash() || screen->chatList()->model()->rowCount() == 0)
            return;
        // Taken once the paint event has been handled. The values are copied out first: clearing
        // onPaint destroys this closure.
        const QElapsedTimer* timer = &sinceAuth;
        int* result = &code;
        HomeScreen* shown = screen;
        QTimer::singleShot(0, [timer, result, shown] {
            printf("result %lld %lld %d\n", timer->elapsed(), peakResidentKb(),
                   shown->chatList()->model()->rowCount());
            fflush(stdout);
            *result = 0;
            qApp->quit();
        });
        firstPaint.onPaint = nullptr;
    };
    // A scroll area's contents are painted on its viewport, so the paint events arrive there and
    // not at the list itself.
    screen->chatList()->viewport()->installEventFilter(&firstPaint);
    // The exit code is still 1 here, so the parent counts the run as failed.
    QTimer::singleShot(60000, [] {
        fprintf(stderr, "the home screen did not show its list within 60 s\n");
        qApp->quit();
    });
    root.show();
    qApp->exec();
    server.stop();
    // The run's teardown is not measured; the process ends here.
    fflush(stdout);
    // _exit does not write out stdio buffers, hence the flush before it.
    _exit(code);
}

struct Figures {
    qint64 ms = -1;
    qint64 peakKb = -1;
    int rows = 0;
};

// Standard output is kept for parsing while errors pass through to the terminal. The line "result
// 312 81920 500" gives 312 ms, 81920 kB and 500 rows. A crash, a non-zero exit code or a missing
// line gives nullopt. The limit of 120 s is above the child's own 60 s, so that the child can
// report its timeout first.
std::optional<Figures> runChild(const QString& cache) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--run"), cache});
    if (!child.waitForFinished(120000) || child.exitCode() != 0)
        return std::nullopt;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
        if (line.startsWith("result ")) {
            const QList<QByteArray> parts = line.split(' ');
            return Figures{parts.value(1).toLongLong(), parts.value(2).toLongLong(), parts.value(3).toInt()};
        }
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    // Must precede QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == u"--build")
        return buildCache(args.value(2), args.value(3).toInt(), args.value(4).toInt());
    if (args.value(1) == u"--run")
        return runOnce(args.value(2));

    // No argument means 3 runs; zero, a negative number or text that is not a number means 1.
    const int runs = std::max(1, args.value(1, QStringLiteral("3")).toInt());
    printf(
        "home start-up, Auth reply to the first paint of the list, %d stored messages, median of %d runs\n",
        kMessages, runs);
    for (const int chats : {5, 500}) {
        const QString cache =
            QDir(QStringLiteral(VESK_BENCH_CACHE_DIR)).filePath(QStringLiteral("chats-%1").arg(chats));
        // The directory name holds only the number of chats, so delete the cache after changing
        // kMessages or what buildCache writes.
        if (!QFile::exists(QDir(cache).filePath(QStringLiteral("ready")))) {
            printf("  building the store of %d chats (once)...\n", chats);
            // The builder writes to the same output, so this line is flushed first to keep the
            // order.
            fflush(stdout);
            QProcess builder;
            builder.setProcessChannelMode(QProcess::ForwardedChannels);
            builder.start(app.applicationFilePath(), {QStringLiteral("--build"), cache,
                                                      QString::number(chats), QString::number(kMessages)});
            if (!builder.waitForFinished(-1) || builder.exitCode() != 0) {
                fprintf(stderr, "building the store of %d chats failed\n", chats);
                return 1;
            }
        }
        QList<Figures> figures;
        for (int i = 0; i < runs; ++i) {
            const std::optional<Figures> run = runChild(cache);
            // A list that was first painted with only some of its chats fails the benchmark, as
            // its time would not be comparable.
            if (!run || run->rows != chats) {
                fprintf(stderr, "a run over %d chats failed\n", chats);
                return 1;
            }
            figures << *run;
        }
        std::sort(figures.begin(), figures.end(),
                  [](const Figures& a, const Figures& b) { return a.ms < b.ms; });
        // The middle of the sorted times: the second of 3 runs; for an even number the slower of
        // the middle two, such as the third of 4.
        const qint64 ms = figures.at(figures.size() / 2).ms;
        // Memory is reported as the worst of all runs, not as that of the median run.
        qint64 peakKb = 0;
        for (const Figures& run : figures)
            peakKb = std::max(peakKb, run.peakKb);
        if (chats == 5)
            printf("  %3d chats (baseline): %5lld ms, peak resident %lld MB\n", chats, ms, peakKb / 1024);
        else
            printf(
                "  %3d chats:            %5lld ms (budget %lld ms), peak resident %lld MB (budget %lld MB)\n",
                chats, ms, kBudgetMs, peakKb / 1024, kBudgetMb);
        fflush(stdout);
    }
    return 0;
}
