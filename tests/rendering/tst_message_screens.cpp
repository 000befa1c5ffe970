// The conversation's message view driven as a person would (keys, clicks), and the report and block
// screens: the report against the local chat service, the block against a real store.
#include "conversation/chat_screen.h"
#include "conversation/messages/message_list_model.h"
#include "conversation/messages/message_view.h"
#include "core/app_config.h"
#include "core/failure.h"
#include "devserver/devserver_process.h"
#include "engine/test_support.h"
#include "messages/message_tables.h"
#include "rendering/conversation_fixtures.h"
#include "screens/message/message_details_screen.h"
#include "screens/message/report_screens.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "ui/error_display.h"
#include "ui/navigator.h"

#include <nlohmann/json.hpp>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <qcorotimer.h>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <sqlite3.h>

using namespace vesk;
using namespace std::chrono_literals;

namespace {

// Both the stored chat in openConversation() and the row from chatRow() use this id; blocks are
// looked up by it too, so the two must stay equal.
const QString ChatId = QStringLiteral("0f8b8a52-4a4e-4b8e-9d3c-1a2b3c4d5e6f");

// Pads n with zeros to twelve digits, so id(5) ends in -000000000005. The same n gives the same id
// each time, which lets a test find a row or a text by number, and a higher n sorts later.
QString id(int n) {
    return QStringLiteral("0190a000-0000-7000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
}

// Only "u-me" is named Ann; every other user becomes Bea, so tests tell senders apart by uuid and
// not by name. An empty text turns into "message n", so this helper cannot make a row without
// text. The time grows with n, which keeps messages in the order of their numbers. The chat id is
// left for the caller to fill in.
MessageRecord message(int n, const QString& user, const QString& kind = QStringLiteral("text"),
                      const QString& text = QString()) {
    MessageRecord r;
    r.messageUuid = id(n);
    r.userUuid = user;
    r.kind = kind;
    r.text = text.isEmpty() ? QStringLiteral("message %1").arg(n) : text;
    r.name = user == QLatin1String("u-me") ? QStringLiteral("Ann") : QStringLiteral("Bea");
    r.avatarUuid = QStringLiteral("av");
    r.createdAt = 1700000000 + n;
    return r;
}

// Has to agree with the NewChat that openConversation() stores: same chat id, user, key and name.
// The user "u-me" is what makes messages from that uuid one's own.
ChatRow chatRow() {
    ChatRow c;
    c.chatUuid = ChatId;
    c.userUuid = QStringLiteral("u-me");
    c.key = QStringLiteral("key");
    c.name = QStringLiteral("Ann");
    return c;
}

// The fixed conversation, with blocked senders read from the store.
ChatServices services(QString dir, QList<MessageRecord> rows) {
    ChatServices s = test::fixedConversation(std::move(dir), std::move(rows));
    // Inside the lambda the name means the free function, not the member being assigned, so the
    // lookup goes to the app database that init() opened.
    s.loadBlockedUsers = [](QString chat) { return loadBlockedUsers(chat); };
    return s;
}

// One entry per row in model order, repeats kept, so a single comparison checks the count, the
// order and the senders together.
QStringList senders(const MessageListModel& model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.record(row).userUuid;
    return out;
}

// The reports the local service kept: message and kind.
QList<QPair<QString, QString>> storedReports(const QString& dataDir) {
    // Stays empty when the file cannot be opened or the query cannot be prepared; the caller's
    // check on the size then fails.
    QList<QPair<QString, QString>> out;
    sqlite3* db = nullptr;
    const QByteArray path = (dataDir + QStringLiteral("/devserver.db")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select message, kind from report order by id", -1, &statement, nullptr) ==
            SQLITE_OK) {
            // SQLite's text pointers hold only until the next step or the finalize, so both
            // columns are copied into QStrings within the loop.
            while (sqlite3_step(statement) == SQLITE_ROW)
                out.append(
                    {QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))),
                     QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)))});
            sqlite3_finalize(statement);
        }
    }
    // Runs after a failed open as well, because SQLite usually hands back a handle even then, and
    // closing a null one does nothing. The statement is finalized before this, or the close would
    // be refused as busy.
    sqlite3_close(db);
    return out;
}

// Searches from the top-level window down, so any widget in the window will do as a start. Gives
// null while no dialog exists, which is why callers poll with QTRY_VERIFY before they read its
// text.
ErrorDialog* openDialog(QWidget* anywhere) {
    return anywhere->window()->findChild<ErrorDialog*>();
}

} // namespace

// The service lives for the whole run, while the store, its directory and the navigator are made
// anew for each test. Tests that need a conversation go through openConversation(), which relies
// on the database set by init(); the report tests build their own navigator.
class TestMessageScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::DevServerProcess> server;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<Navigator> navigator;
    // Turns null by itself when the screen is destroyed along with its navigator, so it cannot
    // dangle between tests.
    QPointer<ChatScreen> screen;

    // A conversation on a navigator, loaded with `rows` and shown.
    ChatScreen* openConversation(QList<MessageRecord> rows) {
        // Stored as well, for the name and avatar lookups of the rows.
        NewChat chat;
        chat.chatUuid = ChatId;
        chat.userUuid = QStringLiteral("u-me");
        chat.key = QStringLiteral("key");
        chat.name = QStringLiteral("Ann");
        test::await(insertNewChat(chat));
        // Each record is copied, so the chat id is set only on what goes into the store; `rows`
        // reaches the services unchanged.
        for (MessageRecord record : rows) {
            record.chatUuid = ChatId;
            test::await(storeReceivedMessage(record));
        }
        navigator = std::make_unique<Navigator>();
        navigator->resize(700, 700);
        ChatScreenParams params;
        params.token = QStringLiteral("tok");
        params.chat = chatRow();
        params.markdownEnabled = true;
        screen = new ChatScreen(params, services(dir->path(), rows));
        screen->reviewMode = true;
        navigator->addWidget(screen);
        navigator->show();
        QSignalSpy loaded(screen->state(), &ChatScreenState::firstLoadFinished);
        // QSignalSpy::wait() gives up after five seconds by default. The QVERIFY macros return
        // without a value and so don't compile in a function that returns a pointer; qFatal ends
        // the run instead.
        if (!loaded.wait())
            qFatal("the conversation did not load");
        screen->messageModel()->sync();
        return screen;
    }

private slots:
    // The client trusts the service's CA from its first TLS use on, so it points there first.
    void initTestCase() {
        server = std::make_unique<testing::DevServerProcess>();
        QVERIFY2(server->start(), qPrintable(server->errorString()));
        setAppConfig(AppConfig::fromFile(server->configPath()));
    }
    void cleanupTestCase() { server.reset(); }

    void init() {
        // A new directory gives each test an empty store, so ids such as id(1) can be used again
        // and a block from one test is not seen by the next.
        dir = std::make_unique<QTemporaryDir>();
        auto db = test::await(Database::open(dir->filePath(QStringLiteral("vesk.db"))));
        test::await(ensureMigrationTable(*db));
        test::await(runMigrations(*db));
        setAppDatabase(std::move(db));
    }
    void cleanup() {
        // The screens go first because they work on the database; the short wait lets queued
        // events run out before the store is closed and unset.
        navigator.reset();
        QTest::qWait(20);
        test::await(closeDatabase());
        setAppDatabase(nullptr);
    }

    // The menu key opens the current row's menu; arrows and Enter run an entry.
    void messageMenuByKeyboard() {
        ChatScreen* chat =
            openConversation({message(1, "u-other"), message(2, "u-other", "text", "copy me")});
        MessageView* view = chat->messageView();
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        // No row was selected by the test: the conversation has to open with its newest message
        // current.
        QCOMPARE(view->currentIndex().row(), 1);
        QTest::keyClick(view, Qt::Key_Menu);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QStringList labels;
        for (QAction* action : menu->actions())
            labels << action->text();
        QCOMPARE(labels, (QStringList{"Quote reply", "Copy", "Details", "Report content", "Block user"}));
        // Copy is the second entry, so one Down reaches it only if the menu opens with the first
        // entry already active.
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));

        // Details opens as a page and Escape goes back.
        QTest::keyClick(view, Qt::Key_Up);
        // Shift+F10 is the other usual key for a context menu. The Up before it moved to row 0, so
        // the details page must show id(1).
        QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Details"))
                menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(qobject_cast<MessageDetailsScreen*>(navigator->top()));
        QVERIFY(
            qobject_cast<MessageDetailsScreen*>(navigator->top())->textArea()->toPlainText().contains(id(1)));
        QTest::keyClick(navigator->top(), Qt::Key_Escape);
        QTRY_COMPARE(navigator->depth(), 1);
    }

    // A click on a link's text and Enter on a row with one link both reach the link tap.
    void linkInAMarkdownRow() {
        ChatScreen* chat = openConversation(
            {message(1, "u-other", "markdown", "[site](https://example.org/x) and text"),
             message(2, "u-other", "markdown", "two [a](https://a.example) [b](file:///etc/passwd)")});
        QStringList opened;
        chat->linkTapServices().openUrl = [&](QUrl url) { opened << url.toString(); };
        MessageView* view = chat->messageView();
        // The click positions come from the row's geometry, which means something only once the
        // view has laid the row out.
        QTRY_VERIFY(view->visualRect(view->model()->index(0, 0)).isValid());
        const RowGeometry g = view->placedGeometry(0);
        // A few pixels into the content lands on "site", the first word of the row.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, g.content.topLeft() + QPoint(4, 6));
        QTRY_COMPARE(opened, QStringList{"https://example.org/x"});
        // Outside the link's text nothing opens.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, g.content.topRight() + QPoint(-2, 6));
        // Nothing is expected to happen, so there is no condition to poll for; the wait gives a
        // wrong open time to show up.
        QTest::qWait(20);
        QCOMPARE(opened.size(), 1);

        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QTRY_COMPARE(opened.size(), 2);
        // Several links: a menu of them; the file: one is listed but ignored when chosen.
        view->setCurrentIndex(view->model()->index(1, 0));
        QTest::keyClick(view, Qt::Key_Return);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
        QCOMPARE(menu->actions().size(), 2);
        menu->actions().at(1)->trigger();
        // Triggering an action from code does not close the popup, unlike choosing it by mouse or
        // key.
        menu->close();
        QTest::qWait(20);
        // Still the one click and the one Enter on row 0; the file link added nothing.
        QCOMPARE(opened.size(), 2);
    }

    void blockRemovesTheSendersRowsAtOnce() {
        ChatScreen* chat =
            openConversation({message(1, "u-troll"), message(2, "u-other"), message(3, "u-troll")});
        // An unsent message of one's own, shown after the stored rows, proves that a block leaves
        // pending rows alone.
        auto pending = std::make_shared<PendingMessage>();
        pending->record = message(9, "u-me");
        pending->record.sending = 0;
        chat->state()->sender().pendingMessages << pending;
        chat->messageModel()->sync();
        MessageListModel* rows = chat->messageModel();
        QCOMPARE(senders(*rows), (QStringList{"u-troll", "u-other", "u-troll", "u-me"}));

        // The back button blocks nothing.
        auto closed = chat->blockMember(rows->record(0));
        QTRY_VERIFY(qobject_cast<BlockScreen*>(navigator->top()));
        QVERIFY(navigator->top()->findChild<QPlainTextEdit*>()->toPlainText().contains(id(1)));
        QTest::mouseClick(navigator->top()->findChild<QWidget*>(QStringLiteral("backButton")),
                          Qt::LeftButton);
        // The task ends when the block page closes, so it is awaited only after the click;
        // awaiting it earlier would wait forever.
        test::await(std::move(closed));
        QCOMPARE(rows->rowCount(), 4);
        QVERIFY(test::await(loadBlockedUsers(ChatId)).isEmpty());

        for (int round = 0; round < 2; ++round) {
            // Blocking again adds no second row and still clears the list.
            if (round == 1)
                chat->state()->history().insertIncomingMessage(message(5, "u-troll"));
            chat->messageModel()->sync();
            // In the second round the blocked sender has a new message, 5, whose row is looked up
            // because the earlier rows are gone.
            const int troll = round == 0 ? 0 : rows->rowOfMessage(id(5));
            QVERIFY(troll >= 0);
            auto blocked = chat->blockMember(rows->record(troll));
            QTRY_VERIFY(qobject_cast<BlockScreen*>(navigator->top()));
            QTest::mouseClick(navigator->top()->findChild<QPushButton*>(QStringLiteral("blockButton")),
                              Qt::LeftButton);
            test::await(std::move(blocked));
            chat->messageModel()->sync();
            QCOMPARE(senders(*rows), (QStringList{"u-other", "u-me"}));
            QCOMPARE(test::await(loadBlockedUsers(ChatId)), QStringList{"u-troll"});
        }
        // Blocks are per chat.
        QVERIFY(
            test::await(loadBlockedUsers(QStringLiteral("11111111-2222-4333-8444-555555555555"))).isEmpty());
    }

    void blockingOneselfIsRefused() {
        ChatScreen* chat = openConversation({message(1, "u-me")});
        // Can be awaited at once since no page opens here; the refusal comes as a dialog over the
        // conversation.
        test::await(chat->blockMember(chat->messageModel()->record(0)));
        QTRY_VERIFY(openDialog(chat));
        QCOMPARE(openDialog(chat)->text(), QStringLiteral("You cannot block yourself"));
        QCOMPARE(navigator->depth(), 1);
        QCOMPARE(chat->messageModel()->rowCount(), 1);
        openDialog(chat)->dismiss();
    }

    void reportReachesTheReportHost() {
        Navigator pages;
        // A bottom page, so that a report that closes itself brings the depth back to 1.
        pages.addWidget(new QWidget);
        pages.show();
        MessageRecord record = message(4, "u-other", "image");
        // A local path that must not leave the machine; the stored JSON is checked for its absence
        // below.
        record.localFile = QStringLiteral("full:/home/someone/private.jpg");
        record.size = 77;
        for (const QString& kind : {QStringLiteral("Violence"), QStringLiteral("Scam or spam")}) {
            auto* report = new ReportScreen(record);
            auto shown = pages.push(report);
            if (kind != report->reportKind)
                report->findChild<QComboBox*>(QStringLiteral("reportKind"))->setCurrentText(kind);
            QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("reportButton")),
                              Qt::LeftButton);
            // Read straight after the click, before the event loop runs again, while the report is
            // still being sent.
            QVERIFY(report->busy);
            test::await(std::move(shown));
            QCOMPARE(pages.depth(), 1);
        }
        // The service holds its database exclusively while it runs.
        server->stop();
        const auto reports = storedReports(server->dataDir());
        QCOMPARE(reports.size(), 2);
        // Rows come ordered by id, so they match the order in which the loop sent them.
        QCOMPARE(reports[0].second, QStringLiteral("Violence"));
        QCOMPARE(reports[1].second, QStringLiteral("Scam or spam"));
        const auto json = nlohmann::ordered_json::parse(reports[0].first.toStdString());
        QCOMPARE(QString::fromStdString(json["MessageUUID"].get<std::string>()), id(4));
        QCOMPARE(json["Size"].get<int>(), 77);
        QVERIFY(!json.contains("LocalFile"));
    }

    // Replaces the sending function with one that throws, so this test does not need the service,
    // which the test before it has stopped. The sleep of 0 ms makes the failure arrive from the
    // event loop and not inside the click.
    void failedReportStaysOpenWithItsReason() {
        Navigator pages;
        pages.addWidget(new QWidget);
        pages.show();
        auto* report = new ReportScreen(message(4, "u-other"), [](QString, QString) -> QCoro::Task<void> {
            co_await QCoro::sleepFor(0ms);
            throw Failure(QStringLiteral("report host says no"), FailureKind::HttpStatus);
        });
        auto shown = pages.push(report);
        report->findChild<QComboBox*>()->setCurrentText(QStringLiteral("Copyright"));
        QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("reportButton")), Qt::LeftButton);
        QTRY_VERIFY(openDialog(report));
        QCOMPARE(openDialog(report)->text(), QStringLiteral("report host says no"));
        QVERIFY(!report->busy);
        QCOMPARE(pages.top(), report);
        // The chosen kind survives the failure, so the user can try again without picking it anew.
        QCOMPARE(report->reportKind, QStringLiteral("Copyright"));
        openDialog(report)->dismiss();
        // A failed report does not close its page; without this pop the task from push() would not
        // finish and the await below would hang.
        pages.popWith();
        test::await(std::move(shown));
    }
};

// Qt Test runs the slots in the order they are declared, so a new test that needs the service
// belongs before reportReachesTheReportHost().
QTEST_MAIN(TestMessageScreens)
#include "tst_message_screens.moc"
