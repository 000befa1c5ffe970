// The settings page over a fresh store, and the message search: its matching, the order of its
// results across the steps it reads them in, and its page.
#include "core/app_config.h"
#include "core/failure.h"
#include "engine/test_support.h"
#include "home/home_state.h"
#include "messages/message_fixtures.h"
#include "screens/home/home_screen_state.h"
#include "screens/members/members_screen.h"
#include "screens/search/message_search_screen.h"
#include "screens/search/result_bubble.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/toggle_switch.h"
#include "search/message_search.h"
#include "store/queries.h"
#include "ui/error_display.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTcpServer>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>

#include <qcorotimer.h>

using namespace vesk;
using namespace vesk::test;

namespace {

// The texts of the fixture chat, oldest first; the test rows name them by position.
struct Stored {
    // Copied into the record's kind; the expected results contain only "text" and "markdown" rows.
    const char* kind;
    // Null means a record without a text, stored as nullopt and not as an empty string.
    const char* text;
    // Null leaves the record's file name as textRecord() made it.
    const char* fileName;
};
// The position is both the age and the name of a row: matching_data() and several tests refer to
// it. A row inserted in the middle shifts those numbers, and a new text can match keywords already
// listed. Rows 4 and 5 carry "hello" in a file name or in the text of a file, and no search is
// expected to find them.
const Stored kMessages[] = {
    {"text", "Hello World", nullptr},                                 // 0
    {"text", "hello there", nullptr},                                 // 1
    {"text", "我们今天去公园散步", nullptr},                          // 2
    {"markdown", "**HELLO** markdown", nullptr},                      // 3
    {"image", nullptr, "hello.png"},                                  // 4
    {"file", "hello", "hello.txt"},                                   // 5
    {"text", "DELETE:01234567-8901-7234-8567-890123456789", nullptr}, // 6
    {"text", "abc", nullptr},                                         // 7
    {"text", "a--c", nullptr},                                        // 8
    {"text", "ac", nullptr},                                          // 9
    {"text", "100% sure", nullptr},                                   // 10
    {"text", "snake_case", nullptr},                                  // 11
};

// A members reply without frames, so the members page can load with no service running. The sleep
// makes it arrive from the event loop.
QCoro::Task<QString> noMembers(QString, QString) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    co_return QStringLiteral("[]");
}

// Takes the place of the search's first step. It suspends before throwing, so the page meets the
// failure while it waits for the result.
QCoro::Task<SearchHead> failingSearch(QString, QString) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    throw Failure(QStringLiteral("database disk image is malformed"), FailureKind::Database);
}

// Fails only the lookup of a sender's name; the search itself can still succeed beside it.
QCoro::Task<QString> failingName(QString, QString) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    throw Failure(QStringLiteral("no such table"), FailureKind::Database);
}

QStringList dialogTexts(QWidget& window) {
    QStringList list;
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        list.append(dialog->text());
    return list;
}

void closeDialogs(QWidget& window) {
    for (ErrorDialog* dialog : window.findChildren<ErrorDialog*>())
        dialog->dismiss();
    // Runs the event loop once, so that what dismissing has posted is handled before the next
    // check looks for dialogs.
    QTest::qWait(0);
}

QStringList texts(const QList<MessageRecord>& records) {
    QStringList list;
    for (const MessageRecord& record : records)
        list.append(record.text.value_or(QStringLiteral("<none>")));
    return list;
}

// The search's steps one after the other, as the page runs them.
QCoro::Task<QList<MessageRecord>> pagedSearch(QString chatUuid, QString keyword, int window, int limit) {
    // The head brings finished records for the newest part of the chat. Only when it sets
    // restBefore is there an older part, whose row ids are found first and whose records are
    // loaded from those ids. Appending the rest after the head must give newest first throughout,
    // with no row lost or doubled where the two meet.
    const SearchHead head = co_await searchHead(chatUuid, keyword, window, limit);
    QList<MessageRecord> records;
    for (const SearchHit& hit : head.hits)
        records.append(hit.record);
    if (head.restBefore) {
        const QList<qint64> ids = co_await searchRestRowIds(chatUuid, keyword, *head.restBefore);
        const QList<SearchHit> rest = co_await loadSearchHits(chatUuid, ids);
        for (const SearchHit& hit : rest)
            records.append(hit.record);
    }
    co_return records;
}

} // namespace

class TestSettingsSearch : public QObject {
    Q_OBJECT

    std::unique_ptr<TempStore> store_;
    NewChat chat_;
    // Host of the dialogs and parent of most screens, shown once in initTestCase().
    QWidget window_;

    // The chat must be in the store, since the lookup is dereferenced without a check.
    ChatRow chatRow(const QString& chatUuid) { return *await(findChat(chatUuid)); }

    // nullopt means that the key has no row, which differs from a stored "false".
    std::optional<QString> stored(const char* key) { return await(getSetting(QString::fromLatin1(key))); }

    static void waitLoaded(MessageSearchScreen& screen) {
        // busy falls after a failed search as well, so this also serves the failure tests. The
        // short wait after it lets follow-up work of the page run.
        QTRY_VERIFY(!screen.state()->busy);
        QTest::qWait(10);
    }

    static void search(MessageSearchScreen& screen, const QString& keyword) {
        screen.keywordField()->setFocus();
        // keyClicks takes Latin-1 only.
        screen.keywordField()->setText(keyword);
        // Return starts the search. For a blank keyword nothing starts, so the wait that follows
        // ends at once.
        QTest::keyClick(screen.keywordField(), Qt::Key_Return);
        waitLoaded(screen);
    }

    static QStringList shownTexts(MessageSearchScreen& screen) {
        QStringList list;
        SearchResultsModel* model = screen.state()->results();
        for (int row = 0; row < model->rowCount(); ++row) {
            // Results know their number before all their records are read. Each row is therefore
            // asked for and awaited for up to 5 seconds; one that never arrives shows up as
            // "<unread>" in the comparison instead of blocking the test.
            model->fetchRow(row);
            QDeadlineTimer deadline(5000);
            while (!model->record(row) && !deadline.hasExpired())
                QTest::qWait(5);
            list.append(model->record(row) ? model->record(row)->text.value_or(QString())
                                           : QStringLiteral("<unread>"));
        }
        return list;
    }

private slots:
    void initTestCase() {
        store_ = std::make_unique<TempStore>();
        chat_ = newChat();
        await(insertNewChat(chat_));
        const QString bob = randomUuid();
        // The order value rises with each row while the time stays the same for all. "Newest
        // first" in the results can therefore not come from CreatedAt.
        quint64 order = 1000;
        for (const Stored& stored : kMessages) {
            MessageRecord record = textRecord(chat_.chatUuid, bob, order++, 1700000000);
            record.kind = QString::fromLatin1(stored.kind);
            record.text = stored.text ? std::optional<QString>(QString::fromUtf8(stored.text)) : std::nullopt;
            if (stored.fileName)
                record.fileName = QString::fromLatin1(stored.fileName);
            // Written straight into the chat's message table, without a service.
            await(insertServerMessage(store_->db(), messageTableName(chat_.chatUuid), record));
        }
        window_.resize(700, 600);
        window_.show();
        // Makes window_ the default host, the widget under which dialogTexts() and closeDialogs()
        // look.
        setDefaultDialogHost(&window_);
    }

    // --- settings ---

    void freshStoreAllOffUntilAChange() {
        // Has to stay the first test: Qt Test runs the slots in the order of declaration, and the
        // later ones store settings, which would break the count of 0.
        SettingsScreen screen(SettingsServices::engineDefaults(), &window_);
        screen.show();
        QTest::qWait(20);
        QVERIFY(!screen.markdownSwitch()->isChecked());
        QVERIFY(!screen.originalImageSwitch()->isChecked());
        // Opening the page only reads; no default values are written.
        QCOMPARE(store_->count(QStringLiteral("select count(*) from Setting")), qint64(0));

        // Keyboard only: Space and Enter move a switch, which is stored at once.
        screen.markdownSwitch()->setFocus();
        QTest::keyClick(screen.markdownSwitch(), Qt::Key_Space);
        QVERIFY(screen.state()->markdown);
        // The state changes with the key press, but the write to the store is asynchronous, hence
        // the retrying comparison.
        QTRY_COMPARE(stored("markdown"), QStringLiteral("true"));
        QTest::keyClick(screen.markdownSwitch(), Qt::Key_Return);
        // Switching off stores "false"; the row is not removed.
        QTRY_COMPARE(stored("markdown"), QStringLiteral("false"));
        QTest::keyClick(screen.originalImageSwitch(), Qt::Key_Space);
        QTRY_COMPARE(stored("original_image"), QStringLiteral("true"));
        // Changing two switches leaves other keys unwritten.
        QCOMPARE(stored("local notification"), std::nullopt);
        QCOMPARE(screen.markdownSwitch()->accessibleName(), QStringLiteral("Markdown"));
    }

    void storedValuesReadBack_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("on");
        QTest::newRow("true") << "true" << true;
        // Only the exact lower-case "true" counts as on; other spellings and "1" read as off.
        QTest::newRow("upper case") << "TRUE" << false;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("one") << "1" << false;
    }
    void storedValuesReadBack() {
        QFETCH(QString, value);
        QFETCH(bool, on);
        await(putSetting(QStringLiteral("markdown"), value));
        await(putSetting(QStringLiteral("original_image"), value));
        SettingsScreen screen(SettingsServices::engineDefaults(), &window_);
        // For the rows that expect off, this passes at once if the values are not read yet. The
        // wait and the second comparison below catch a switch that turns on late.
        QTRY_COMPARE(screen.markdownSwitch()->isChecked(), on);
        QCOMPARE(screen.originalImageSwitch()->isChecked(), on);
        QTest::qWait(20);
        QCOMPARE(screen.markdownSwitch()->isChecked(), on);
    }

    // The home screen reads the switches when the page closes; the next chat pane sends markdown.
    void homeTakesTheSwitchesWhenThePageCloses() {
        // A known start, whatever the tests before have stored: one key press must turn the switch
        // on.
        await(putSetting(QStringLiteral("markdown"), QStringLiteral("false")));
        HomeState home;
        home.setAccount(
            AccountRow{QStringLiteral("token"), QStringLiteral("a@example.org"), QStringLiteral("d")});
        home.chats()->assign(await(loadChatList()));
        HomeScreenState screenState(&home, defaultHomePages(), HomeServices{});
        // A chat is selected on purpose, so that the check for no selected chat at the end shows
        // that opening the settings cleared it.
        screenState.selectChat(chatRow(chat_.chatUuid));
        // Plays the part of the page stack: it shows the page, presses Space on the switch, and
        // its end counts as the page closing. openSettings() goes on only after that.
        screenState.pushPage = [this](QWidget* page) -> QCoro::Task<QVariant> {
            // Owns the page although it also gets a parent; the page is deleted as the coroutine
            // ends.
            std::unique_ptr<QWidget> owned(page);
            page->setParent(&window_);
            page->show();
            // Lets the page read the stored values before the key press changes one of them.
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            auto* screen = qobject_cast<SettingsScreen*>(page);
            QTest::keyClick(screen->markdownSwitch(), Qt::Key_Space);
            co_return QVariant();
        };
        await(screenState.openSettings());
        QVERIFY(home.settings().markdown);
        QVERIFY(!home.selectedChatUuid());
        QVERIFY(screenState.chatPaneArgs(chatRow(chat_.chatUuid)).markdownEnabled);
    }

    // Each page by keyboard: Tab reaches every control, each exposed under a name.
    void pagesByKeyboard() {
        MembersServices members = MembersServices::engineDefaults();
        // The only one of the three pages here whose content would come from a service gets an
        // empty reply instead.
        members.fetchMembers = noMembers;
        const ChatRow chat = chatRow(chat_.chatUuid);
        // The pages have no parent, so each is a window of its own that can become active;
        // keyboard focus needs an active window.
        std::vector<std::unique_ptr<QWidget>> pages;
        pages.emplace_back(new SettingsScreen(SettingsServices::engineDefaults()));
        pages.emplace_back(new MembersScreen(QStringLiteral("token"), chat, members));
        pages.emplace_back(new MessageSearchScreen(QStringLiteral("token"), chat));
        for (const std::unique_ptr<QWidget>& page : pages) {
            page->resize(600, 500);
            page->show();
            QVERIFY(QTest::qWaitForWindowActive(page.get()));
            QTest::qWait(20);
            QSet<QWidget*> controls;
            // The mask also accepts policies that include Tab among others, such as StrongFocus.
            for (QWidget* w : page->findChildren<QWidget*>())
                if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
                    controls.insert(w);
            QVERIFY(!controls.isEmpty());
            page->setFocus();
            QSet<QWidget*> reached;
            // Twice the number of controls plus two presses, 8 for 3 controls, leaves room for
            // other stops on the way and still ends when Tab gets stuck.
            for (int i = 0; i < 2 * controls.size() + 2; ++i) {
                // Recorded before each press, so the starting point is included. Widgets that are
                // not in controls do no harm, as only the controls are looked up afterwards.
                reached.insert(QApplication::focusWidget());
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            for (QWidget* control : std::as_const(controls)) {
                QVERIFY2(reached.contains(control),
                         qPrintable(page->objectName() + u'/' + control->objectName()));
                QAccessibleInterface* face = QAccessible::queryAccessibleInterface(control);
                QVERIFY2(face && !face->text(QAccessible::Name).isEmpty(),
                         qPrintable(page->objectName() + u'/' + control->objectName()));
            }
        }
        // Index 2 is the search page, by the order in which the pages were added.
        QCOMPARE(pages[2]->findChild<QLineEdit*>(QStringLiteral("keywordField"))->placeholderText(),
                 QStringLiteral("Keyword"));
    }

    // --- search ---

    void matching_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QList<int>>("found"); // positions in kMessages, newest first
        QTest::newRow("lower case") << "hello" << QList<int>{3, 1, 0};
        QTest::newRow("mixed case") << "HeLLo" << QList<int>{3, 1, 0};
        QTest::newRow("CJK word") << "公园" << QList<int>{2};
        // These two characters stand side by side in row 2 but belong to different words, so the
        // match must not depend on word boundaries.
        QTest::newRow("CJK across words") << "园散" << QList<int>{2};
        // The percent sign in a keyword acts as a wildcard: "abc", "a--c" and "ac" match, and so
        // does "snake_case", where the first "a" is followed later by a "c".
        QTest::newRow("percent is any run") << "a%c" << QList<int>{11, 9, 8, 7};
        // Exactly one character must stand between: "abc" fits, "ac" has none and "a--c" has two.
        QTest::newRow("underscore is one character") << "a_c" << QList<int>{7};
        // Matches each row with at least one character in a searched kind, which leaves out just
        // the image and the file, positions 4 and 5.
        QTest::newRow("underscore alone") << "_" << QList<int>{11, 10, 9, 8, 7, 6, 3, 2, 1, 0};
        // The trailing percent also matches an empty run, so this would find a text ending in
        // "100" too.
        QTest::newRow("percent after digits") << "100%" << QList<int>{10};
        QTest::newRow("delete action") << "delete:" << QList<int>{6};
        // The quotes reach the search as plain characters; were they part of the SQL, the
        // condition would hold for many rows.
        QTest::newRow("quote is text") << "' or '1'='1" << QList<int>{};
        QTest::newRow("nothing") << "zzz" << QList<int>{};
    }
    void matching() {
        QFETCH(QString, keyword);
        QFETCH(QList<int>, found);
        QStringList expected;
        // The positions must name rows that have a text, since the comparison is made on texts.
        for (int i : found)
            expected.append(QString::fromUtf8(kMessages[i].text));
        QCOMPARE(texts(await(searchMessages(chat_.chatUuid, keyword))), expected);
        // The page's steps give the same rows in the same order, whichever step finds them.
        QCOMPARE(texts(await(pagedSearch(chat_.chatUuid, keyword, kSearchHeadWindow, kSearchHeadLimit))),
                 expected);
        // With 12 stored rows, small values move the border between the head and the rest. This
        // call keeps both window and limit small, the next one only the window, so the head can
        // end for either reason.
        QCOMPARE(texts(await(pagedSearch(chat_.chatUuid, keyword, 3, 2))), expected);
        QCOMPARE(texts(await(pagedSearch(chat_.chatUuid, keyword, 5, 100))), expected);
    }

    void bodiesByKind() {
        MessageRecord record;
        record.kind = QStringLiteral("text");
        record.text = QStringLiteral("DELETE:0189");
        QCOMPARE(resultBodyText(record), QStringLiteral("DELETE A MESSAGE"));
        // The marker counts only at the start of a text, and tags in a text are left as they are.
        record.text = QStringLiteral("<b>not bold</b> DELETE:");
        QCOMPARE(resultBodyText(record), *record.text);
        record.kind = QStringLiteral("markdown");
        // The replacement applies to the kind "text" alone; markdown with the same beginning keeps
        // its body.
        record.text = QStringLiteral("DELETE:x");
        QCOMPARE(resultBodyText(record), *record.text);
        // The record still holds the text set above, so the empty result comes from the kind.
        record.kind = QStringLiteral("image");
        QCOMPARE(resultBodyText(record), QString());

        // Markdown bodies are rendered as in the conversation; text bodies stay as typed.
        record.kind = QStringLiteral("markdown");
        record.text = QStringLiteral("**bold** and `<b>code</b>`");
        // The asterisks disappear as formatting, while the tags inside the backticks are code and
        // stay visible as characters.
        const auto rendered = resultBubbleDocument(record, QFont(), QPalette());
        QCOMPARE(rendered->toPlainText(), QStringLiteral("bold and <b>code</b>"));
        // Same text, other kind: now the asterisks and backticks are expected unchanged.
        record.kind = QStringLiteral("text");
        QCOMPARE(resultBubbleDocument(record, QFont(), QPalette())->toPlainText(), *record.text);
    }

    void pageSearchesReplacesAndKeepsOnBlank() {
        MessageSearchScreen screen(QStringLiteral("token"), chatRow(chat_.chatUuid),
                                   SearchServices::engineDefaults(), &window_);
        screen.resize(600, 500);
        screen.show();
        // The page does not take the focus for its field by itself; search() sets it.
        QVERIFY(!screen.keywordField()->hasFocus());
        search(screen, QStringLiteral("hello"));
        QCOMPARE(shownTexts(screen),
                 (QStringList{QStringLiteral("**HELLO** markdown"), QStringLiteral("hello there"),
                              QStringLiteral("Hello World")}));
        // Spaces only: nothing runs and the results stay.
        search(screen, QStringLiteral("   "));
        // Still the three rows of "hello".
        QCOMPARE(screen.state()->results()->rowCount(), 3);
        // The surrounding spaces are cut off before searching, as row 2 contains the word without
        // spaces around it.
        search(screen, QStringLiteral(" 公园 "));
        QCOMPARE(shownTexts(screen), QStringList{QString::fromUtf8(kMessages[2].text)});
        search(screen, QStringLiteral("zzz"));
        // A search without matches does replace the old results, unlike a blank keyword.
        QCOMPARE(screen.state()->results()->rowCount(), 0);
    }

    void deleteTextIsShownAsSuchAndCopiedInFull() {
        MessageSearchScreen screen(QStringLiteral("token"), chatRow(chat_.chatUuid),
                                   SearchServices::engineDefaults(), &window_);
        screen.resize(600, 500);
        screen.show();
        search(screen, QStringLiteral("DELETE"));
        QCOMPARE(screen.state()->results()->rowCount(), 1);
        // The list shows the replacement text while the record keeps the original, which is what
        // gets copied.
        QCOMPARE(resultBodyText(*screen.state()->results()->record(0)), QStringLiteral("DELETE A MESSAGE"));
        // Emptied first, so that an older clipboard content cannot pass the comparison at the end.
        QApplication::clipboard()->clear();
        // The menu key on the current row opens the bubble's menu; its one entry copies.
        screen.list()->setFocus();
        screen.list()->setCurrentIndex(screen.state()->results()->index(0, 0));
        QString entry;
        // The open menu holds up sendEvent() below until it closes, so the code that uses and
        // closes it must be scheduled beforehand and run from the menu's own event loop.
        QTimer::singleShot(50, [&entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a menu the entry stays empty, and the comparison with "Copy" fails instead
            // of a null pointer being used.
            if (!menu)
                return;
            entry = menu->actions().value(0)->text();
            menu->actions().value(0)->trigger();
            menu->close();
        });
        // The reason Keyboard makes this the event of the menu key and not of a right click.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5), QPoint(5, 5));
        QApplication::sendEvent(screen.list()->viewport(), &key);
        QCOMPARE(entry, QStringLiteral("Copy"));
        QCOMPARE(QApplication::clipboard()->text(), QString::fromUtf8(kMessages[6].text));
    }

    // A failing search shows its text and leaves the list empty; a name that cannot be read shows
    // the message's own Name and reports "mun:".
    void failuresShowTheirText() {
        SearchServices services = SearchServices::engineDefaults();
        // Only the name lookup is replaced; the search is the real one and finds the single row
        // "hello there".
        services.latestMemberName = failingName;
        MessageSearchScreen screen(QStringLiteral("token"), chatRow(chat_.chatUuid), services, &window_);
        screen.resize(600, 500);
        screen.show();
        search(screen, QStringLiteral("there"));
        QCOMPARE(screen.state()->results()->rowCount(), 1);
        const QString sender = screen.state()->results()->record(0)->userUuid;
        QTRY_COMPARE(dialogTexts(window_), QStringList{QStringLiteral("mun:no such table")});
        // After the failed lookup the state holds no name for this sender, not even an empty one.
        QCOMPARE(screen.state()->memberName(sender), std::nullopt);
        // Clears the first dialog, so that the next comparison sees that of the second screen
        // alone.
        closeDialogs(window_);

        services.searchHead = failingSearch;
        MessageSearchScreen failing(QStringLiteral("token"), chatRow(chat_.chatUuid), services, &window_);
        failing.show();
        search(failing, QStringLiteral("hello"));
        QCOMPARE(failing.state()->results()->rowCount(), 0);
        QCOMPARE(dialogTexts(window_), QStringList{QStringLiteral("database disk image is malformed")});
        // A failure ends the busy state too, so the page can search again.
        QVERIFY(!failing.state()->busy);
        closeDialogs(window_);
    }

    // Among many matches, the view reads only the records of rows it shows.
    void onlyShownRowsAreRead() {
        // A chat of its own keeps these 6000 rows out of the results of the other tests.
        const NewChat big = newChat();
        await(insertNewChat(big));
        // One recursive statement fills the table instead of 6000 inserts. The table name is
        // joined into the text because SQL parameters cannot stand for names. Each MessageUUID
        // starts with the counter in hexadecimal: row 6000 gets
        // 00001770-0000-7000-8000-000000000000.
        await(store_->db().execute(
            QStringLiteral(
                "with recursive n(i) as (select 1 union all select i+1 from n where i<6000) insert into ") +
            messageTableName(big.chatUuid) +
            QStringLiteral(
                "(MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,AvatarUUID) select "
                "printf('%08x-0000-7000-8000-000000000000',i),'u','text','row '||i,1700000000,'Bob','' "
                "from n")));
        MessageSearchScreen screen(QStringLiteral("token"), chatRow(big.chatUuid),
                                   SearchServices::engineDefaults(), &window_);
        screen.resize(600, 500);
        screen.show();
        search(screen, QStringLiteral("row"));
        SearchResultsModel* model = screen.state()->results();
        // The full number of rows is known at once, although few records have been read.
        QCOMPARE(model->rowCount(), 6000);
        // Counts without calling fetchRow(), so that counting does not itself cause reading.
        const auto loaded = [model] {
            int count = 0;
            for (int row = 0; row < model->rowCount(); ++row)
                count += model->record(row) ? 1 : 0;
            return count;
        };
        // The bound is well above what fits into the view, since the search's first step may bring
        // records along, but far below 6000.
        QVERIFY2(loaded() < 400, qPrintable(QString::number(loaded())));
        QCOMPARE(model->record(0)->text, QStringLiteral("row 6000"));
        // A jump to the end must read the rows there and skip those passed over: below 600 loaded,
        // more than 5400 remain unread.
        screen.list()->scrollToBottom();
        QTRY_VERIFY(model->record(5999));
        QCOMPARE(model->record(5999)->text, QStringLiteral("row 1"));
        QVERIFY2(loaded() < 600, qPrintable(QString::number(loaded())));
    }

    // The search reads the local table only: no host is asked.
    void noRequestLeavesTheDevice() {
        QTcpServer host;
        // The system picks a free port, which the configuration below then uses for all four
        // hosts.
        QVERIFY(host.listen(QHostAddress::LocalHost));
        int connections = 0;
        // Counts each connection attempt and drops it at once, so a request would show up even if
        // it never got an answer.
        connect(&host, &QTcpServer::newConnection, &host, [&] {
            ++connections;
            delete host.nextPendingConnection();
        });
        const QString address = QStringLiteral("127.0.0.1:%1").arg(host.serverPort());
        AppConfig config;
        config.apiHost = config.fileHost = config.uploadHost = config.reportHost = address;
        setAppConfig(config);
        MessageSearchScreen screen(QStringLiteral("token"), chatRow(chat_.chatUuid),
                                   SearchServices::engineDefaults(), &window_);
        search(screen, QStringLiteral("a"));
        // Makes sure that the search did run; without any rows the missing connections would prove
        // nothing.
        QVERIFY(screen.state()->results()->rowCount() > 0);
        // Leaves time for a connection that starts only after the results are shown.
        QTest::qWait(100);
        QCOMPARE(connections, 0);
    }
};

QTEST_MAIN(TestSettingsSearch)
#include "tst_settings_search.moc"
