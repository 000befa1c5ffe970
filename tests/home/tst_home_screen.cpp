// The home screen on the offscreen platform over a store with several chats: the list, the
// selection and its pane, the title ring, the splash, the pages' results and both themes. The node
// link connects to a local stand-in of the API host, so sends and echoes take the real pipeline.
#include "app/app_root.h"
#include "codec/message_codec.h"
#include "core/app_config.h"
#include "core/clock.h"
#include "core/failure.h"
#include "engine/test_support.h"
#include "home/chat_list_model.h"
#include "screens/home/chat_list_view.h"
#include "screens/home/fading_text.h"
#include "screens/home/home_app_bar.h"
#include "screens/home/home_drawer.h"
#include "screens/home/home_icons.h"
#include "screens/home/home_screen.h"
#include "screens/home/home_screen_state.h"
#include "screens/home/progress_ring.h"
#include "screens/home/shimmer_text.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"
#include "sync/message_sync.h"
#include "sync/node_test_server.h"
#include "ui/navigator.h"

#include <nlohmann/json.hpp>
#include <QAccessible>
#include <QAction>
#include <QBuffer>
#include <qcorotimer.h>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;
using vesk::test::await;

namespace {

// The three identifiers end in 1, 2 and 3 in the order of their UpdatedAt values, 1000, 2000 and
// 3000. The list shows them the other way round.
const QString kOld = QStringLiteral("0190a000-0000-7000-8000-000000000001");
const QString kMiddle = QStringLiteral("0190a000-0000-7000-8000-000000000002");
const QString kNewest = QStringLiteral("0190a000-0000-7000-8000-000000000003");
// 64 hexadecimal digits. The second Key has the same length, so decoding with the wrong one fails
// on the content and not on the Key's form.
const QString kKey = QStringLiteral("11").repeated(32);
const QString kOtherKey = QStringLiteral("22").repeated(32);
const QColor kGrey(0x9E, 0x9E, 0x9E);

using AvatarLookup = ChatAvatarImages::Lookup;

// Stores a chat's row and creates the chat's own message table, which storeMessage and the echo of
// a sent message write to. The strings are taken by value because the coroutine goes on after its
// first suspension, when a caller's temporaries could be gone.
QCoro::Task<void> storeChat(QString chatUuid, QString chatName, QString name, qint64 updatedAt) {
    Database& db = *appDatabase();
    co_await db.execute(QStringLiteral("insert into Chat(ChatUUID,UserUUID,Key,ChatName,ChatAvatarUUID,Name,"
                                       "AvatarUUID,UpdatedAt) values(?,?,?,?,?,?,?,?)"),
                        sqlArgs(chatUuid, QStringLiteral("u-") + chatUuid, kKey, chatName,
                                QStringLiteral("avatar-") + chatUuid, name, QString(), updatedAt));
    // A table name cannot be bound as a parameter, so it is joined into the statement. The column
    // values elsewhere are bound.
    co_await db.execute(QStringLiteral("create table ") + chatTableName(chatUuid) +
                        QStringLiteral("(MessageUUID text not null UNIQUE, UserUUID text not null, Kind text "
                                       "not null, Text text, FileUUID text, Size INTEGER, Width INTEGER, "
                                       "Height INTEGER, FileName text, ThumbnailUUID text, Duration INTEGER, "
                                       "LocalFile text, LocalFileBinary blob, LocalThumbnail text, "
                                       "LocalThumbnailBinary blob, CreatedAt INTEGER not null, Name text not "
                                       "null, AvatarUUID text not null)"));
}

// A null text is stored as SQL null, as for an image. Every message gets CreatedAt 1, so "m1" and
// "m2" tie in time, and the list test expects the one stored later as the preview.
QCoro::Task<void> storeMessage(QString chatUuid, QString messageUuid, QString kind, QString text,
                               QString name) {
    co_await appDatabase()->execute(QStringLiteral("insert into ") + chatTableName(chatUuid) +
                                        QStringLiteral("(MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,"
                                                       "AvatarUUID) values(?,?,?,?,?,?,?)"),
                                    sqlArgs(messageUuid, QStringLiteral("sender"), kind,
                                            text.isNull() ? QVariant() : QVariant(text), qint64(1), name,
                                            QString()));
}

// The default lookup finds nothing, so rows show their letter and no case depends on a download.
QCoro::Task<std::optional<LocalCopy>> noAvatar(ChatRow) {
    co_return std::nullopt;
}

// Joins the spans of each line and puts a line break between lines, so a test can compare a
// preview as one string. Colours are lost here and are checked on the spans.
QString linesText(const TextLines& lines) {
    QStringList shown;
    for (const QList<TextSpan>& line : lines) {
        QString text;
        for (const TextSpan& span : line)
            text += span.text;
        shown << text;
    }
    return shown.join(QLatin1Char('\n'));
}

// An own message of the chat, as a conversation sends it.
MessageRecord ownMessage(const ChatRow& chat, QString kind, std::optional<QString> text, QString name,
                         qint64 createdAt) {
    // Counts on through all cases, so that no two messages share an identifier: the first ends in
    // 000000000001. The message tables refuse a repeated MessageUUID.
    static int count = 0;
    MessageRecord record;
    record.messageUuid = QStringLiteral("0190b000-0000-7000-8000-%1").arg(++count, 12, 10, QLatin1Char('0'));
    record.chatUuid = chat.chatUuid;
    record.userUuid = chat.userUuid;
    record.kind = std::move(kind);
    record.text = std::move(text);
    record.name = std::move(name);
    record.createdAt = createdAt;
    return record;
}

// The home screen as the root page of a themed window, filled from the store, started by hand.
struct HomeWindow {
    // Owns the window and, through it, the home screen. The screen and server pointers beside it
    // are only borrowed.
    std::unique_ptr<AppRoot> root;
    HomeScreen* screen = nullptr;
    test::NodeTestServer* server;

    explicit HomeWindow(test::NodeTestServer* server, bool signedIn = true, AvatarLookup avatars = noAvatar)
        : server(server) {
        // The page factory stores the new screen in the member while AppRoot is being built. This
        // has to happen within the constructor call, because the lines below already use the
        // pointer.
        root = std::make_unique<AppRoot>(nullptr, [this] { return screen = new HomeScreen(nullptr, false); });
        root->resize(1000, 640);
        // The conversation is not under test here: a bare pane stands in for it.
        screen->screenState()->pages.chatPane = [](ChatPaneArgs args) {
            // The object name carries the chat's identifier, so a test can tell which chat a pane
            // was built for without a real conversation.
            auto* pane = new QWidget;
            pane->setObjectName(QStringLiteral("pane-") + args.chat.chatUuid);
            return pane;
        };
        // Nor is the download of avatars.
        screen->screenState()->services.chatAvatar = std::move(avatars);
        HomeState* home = screen->state();
        if (signedIn)
            home->setAccount(AccountRow{QStringLiteral("00ff"), QStringLiteral("reader@example.com"),
                                        QStringLiteral("0190c000-0000-4000-8000-000000000001")});
        // Reads the chats from the store, so changes that an earlier case made to the rows would
        // show here if cleanup() did not undo them.
        home->chats()->assign(await(loadChatList()));
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

    HomeState* home() const { return screen->state(); }
    HomeScreenState* logic() const { return screen->screenState(); }
    Navigator* navigator() const { return root->navigator(); }
    ChatListView* list() const { return screen->chatList(); }
    const QList<ChatRow>& rows() const { return home()->chats()->rows(); }
    // The chat must be in the list, since the result of the search is used without a check. Copy
    // the row when it is needed after the list changes.
    const ChatRow& row(const QString& chatUuid) const { return *home()->chats()->find(chatUuid); }

    // The first connect: the node link opens, the newest pages are stored, the splash goes.
    void connect() const {
        // Awaited to its end, so the two checks can follow without polling and a case starts with
        // the link open.
        await(home()->sync()->connectNode());
        QVERIFY(!home()->loading());
        QVERIFY(!home()->updating());
    }

    ChatListRowLayout item(const QString& chatUuid) const { return list()->rowLayout(chatUuid); }

    // Reads the display text from the model in row order, so it also covers rows that are scrolled
    // out of view.
    QStringList shownNames() const {
        QStringList names;
        for (int i = 0; i < list()->model()->rowCount(); ++i)
            names << list()->model()->index(i, 0).data().toString();
        return names;
    }

    // In the viewport's coordinates, which is where clickChat sends its click. The row has to be
    // scrolled into view for the point to hit it.
    QPoint rowCentre(const QString& chatUuid) const {
        return list()->visualRect(list()->indexOfChat(chatUuid)).center();
    }

    void clickChat(const QString& chatUuid) const {
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre(chatUuid));
    }

    // The painted colour of the avatar circle, below its letter.
    QColor avatarColour(const QString& chatUuid) const {
        const QRect avatar = item(chatUuid).avatar;
        // Reads one pixel 17 below the centre of the circle. There the plain background or the
        // image shows, so tests can compare an exact colour whatever the letter is.
        return list()->viewport()->grab().toImage().pixelColor(avatar.center() + QPoint(0, 17));
    }

    // Looks only into the cache, without starting a lookup. While one is still running this is
    // false, so cases that expect an image poll it.
    bool showsAvatarImage(const QString& chatUuid) const {
        return !screen->chatAvatars()->cached(row(chatUuid)).isNull();
    }

    // The server's echo of an own frame that it stored: the sender's record is stored and shown.
    void sendAndEcho(const ChatRow& chat, const MessageRecord& record) const {
        await(home()->sync()->send(chat, record));
        // The newest socket is the one to answer on. The wait also covers a link that has dropped
        // and not come back yet.
        QTRY_VERIFY(!server->sockets.isEmpty() && server->sockets.last());
        // The Payload is empty, so the text cannot come from the echo: the pipeline must match the
        // MessageUUID with the record it was given in send().
        const nlohmann::json echo{{"MessageUUID", record.messageUuid.toStdString()},
                                  {"ChatUUID", record.chatUuid->toStdString()},
                                  {"UserUUID", record.userUuid.toStdString()},
                                  {"Payload", ""}};
        // Connected before the echo goes out, so the signal cannot be missed, and exactly one
        // handled frame is expected.
        QSignalSpy handled(home()->sync(), &MessageSync::frameHandled);
        server->sockets.last()->sendTextMessage(QString::fromStdString(echo.dump()));
        QTRY_COMPARE(handled.size(), 1);
    }

    // Clicks a menu item the way a user does, which closes the menu first.
    static void clickItem(QMenu* menu, const char* name) {
        // Looks the item up by object name and not by its text. If no action has the name, the
        // failure message is the name that was searched for.
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String(name)) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        QFAIL(name);
    }
};

// Counts the paint events of a widget.
struct PaintCounter : QObject {
    // Installed as an event filter on a viewport. The filter returns false, so each event still
    // reaches the widget and counting does not change what is painted.
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A folder given in the environment wins and gets a sub-folder "home". The built-in path is used
// as it is, without one.
QString artifactsDir() {
    const QString fromEnvironment = qEnvironmentVariable("VESK_ARTIFACTS_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(VESK_HOME_ARTIFACTS_DIR)
                                     : QDir(fromEnvironment).filePath(QStringLiteral("home"));
}

// A single colour in an 8x8 image, so whichever pixel of the scaled avatar a test reads has the
// expected value.
QByteArray pngOf(const QColor& color) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

// All cases share one database file and one server. initTestCase stores the three chats, and
// cleanup() restores them after every case, so a case may change rows, messages and settings but
// has to keep those chats' tables.
class TestHomeScreen : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    test::NodeTestServer server_;

    QString dbPath() const { return dir_.filePath(QStringLiteral("vesk.db")); }

private slots:
    // The order matters: the server must run before its address goes into the configuration, and
    // the migrations create the Chat table before the chats are stored.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        QVERIFY2(server_.start(&error), qPrintable(error));
        // Fixes the theme, so that colours and screenshots do not depend on the desktop the tests
        // run on.
        qputenv("VESK_THEME", "light");
        AppConfig config;
        config.websiteHost = QStringLiteral("www.vesk.test");
        config.apiHost = server_.host();
        // The local server uses its own certificate authority. With its file in the configuration
        // the link makes a real TLS connection to that server.
        config.caFile = server_.caPath();
        setAppConfig(config);
        setAppDatabase(await(Database::open(dbPath())));
        await(ensureMigrationTable(*appDatabase()));
        await(runMigrations(*appDatabase()));
        // Three chats, newest last stored: a text preview, an image preview, and none.
        await(storeChat(kOld, QStringLiteral("Garden club"), QStringLiteral("alice"), 1000));
        await(storeMessage(kOld, QStringLiteral("m1"), QStringLiteral("text"), QStringLiteral("first"),
                           QStringLiteral("Bob")));
        await(storeMessage(kOld, QStringLiteral("m2"), QStringLiteral("markdown"),
                           QStringLiteral("see you\nat noon"), QStringLiteral("Carol")));
        await(storeChat(kMiddle, QStringLiteral("Empty room"), QStringLiteral("Dan"), 2000));
        await(storeChat(kNewest, QStringLiteral("Photos"), QStringLiteral("eve"), 3000));
        await(storeMessage(kNewest, QStringLiteral("m3"), QStringLiteral("image"), QString(),
                           QStringLiteral("Eve")));
    }

    // Each case starts from the three chats and no settings. The home screen's teardown closes the
    // store, so it is opened again.
    void cleanup() {
        // The store is closed some time after the window is destroyed, so the end is polled.
        // Opening the same file earlier would run into the old connection.
        QTRY_VERIFY(!appDatabase()->isOpen());
        setAppDatabase(await(Database::open(dbPath())));
        // Finds chats that a case added, such as the one ending in 9. Matching by exclusion means
        // a new case does not have to register the chats it stores.
        const SqlRows extra = await(
            appDatabase()->query(QStringLiteral("select ChatUUID from Chat where ChatUUID not in (?,?,?)"),
                                 sqlArgs(kOld, kMiddle, kNewest)));
        for (const SqlRow& row : extra) {
            const QString chatUuid = row.value(QStringLiteral("ChatUUID")).toString();
            await(appDatabase()->execute(QStringLiteral("delete from Chat where ChatUUID=?"),
                                         sqlArgs(chatUuid)));
            // The message table has to go with the row, or storing the same chat again would fail
            // on an existing table.
            await(appDatabase()->execute(QStringLiteral("drop table if exists ") + chatTableName(chatUuid)));
        }
        // Only these two chats get messages in the cases below. A case that sends to the middle
        // chat has to add it here.
        for (const QString& chatUuid : {kOld, kNewest})
            await(appDatabase()->execute(QStringLiteral("delete from ") + chatTableName(chatUuid) +
                                         QStringLiteral(" where MessageUUID not in ('m1','m2','m3')")));
        // An echoed message can raise UpdatedAt, to 9000 for example, and the list is ordered by
        // it. Without the reset the next case would start in another order.
        await(
            appDatabase()->execute(QStringLiteral("update Chat set UpdatedAt=case ChatUUID when ? then 1000 "
                                                  "when ? then 2000 else 3000 end, LocalChatAvatar=null"),
                                   sqlArgs(kOld, kMiddle)));
        await(appDatabase()->execute(QStringLiteral("delete from Setting")));
    }

    // Checks the layout the view computes for each row, which gives exact texts and colours
    // without reading pixels.
    void listShowsChatsNewestFirstWithPreviews() {
        HomeWindow w(&server_);
        QCOMPARE(w.shownNames(), (QStringList{QStringLiteral("Photos"), QStringLiteral("Empty room"),
                                              QStringLiteral("Garden club")}));

        const ChatListRowLayout photos = w.item(kNewest);
        // The stored image has no text, so its kind takes the text's place after the sender's
        // name.
        QCOMPARE(linesText(photos.previewLines), QStringLiteral("Eve: image"));
        QCOMPARE(photos.timeText, formatMessageTime(3000, false));
        // A chat without messages has no preview line at all.
        QVERIFY(w.item(kMiddle).previewLines.isEmpty());
        // A multi-line preview shows at most two lines, the name in the default colour.
        const ChatListRowLayout garden = w.item(kOld);
        QCOMPARE(linesText(garden.previewLines), QStringLiteral("Carol: see you\nat noon"));
        QCOMPARE(garden.previewLines.size(), 2);
        // An invalid colour on a span means the default text colour. The message part after the
        // name is the grey one.
        QVERIFY(!garden.previewLines.first().first().color.isValid());
        QCOMPARE(garden.previewLines.first().last().color, kGrey);
        // A copy is edited and then put back through update(), which is how the view learns that
        // the row has to be laid out again.
        ChatRow longer = w.row(kOld);
        longer.preview = QStringLiteral("one\ntwo\nthree");
        w.home()->chats()->update(kOld, [&](ChatRow& row) { row = longer; });
        QCOMPARE(linesText(w.item(kOld).previewLines), QStringLiteral("Carol: one\ntwo"));

        // Every row is 70 high in a 300 wide column, and read out by its visible text.
        QCOMPARE(w.list()->visualRect(w.list()->indexOfChat(kNewest)).height(), 70);
        QCOMPARE(w.screen->findChild<QWidget*>(QStringLiteral("chatListPanel"))->width(), 300);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w.list());
        QVERIFY(list);
        QStringList spoken;
        // Goes through the accessible children as a screen reader would, one per row.
        for (int i = 0; i < list->childCount(); ++i)
            spoken << list->child(i)->text(QAccessible::Name);
        // The painted preview stops after "two", but the spoken text keeps the third line: the cut
        // is made for the space in the row only.
        QCOMPARE(spoken, (QStringList{QStringLiteral("Photos\nEve: image"), QStringLiteral("Empty room"),
                                      QStringLiteral("Garden club\nCarol: one\ntwo\nthree")}));
    }

    // When a name does not fit, it is the name that gives way. The time must stay whole, inside
    // the row and clear of the name.
    void longChatNameFadesAndKeepsTheTime() {
        HomeWindow w(&server_);
        ChatRow row = w.rows().last();
        row.chatName =
            QStringLiteral("A chat name far too long to fit beside the time of its newest message");
        // Takes the same way as the result of the edit page: the row is turned into an edit map,
        // and the map is applied to the list.
        w.logic()->applyChatEdit(row.chatUuid, HomeScreenState::chatEditMap(row));
        const ChatListRowLayout item = w.item(row.chatUuid);
        QVERIFY(item.nameFades);
        const QRect rowRect = w.list()->visualRect(w.list()->indexOfChat(row.chatUuid));
        QVERIFY(!item.timeText.isEmpty());
        QVERIFY(QRectF(rowRect).contains(item.time));
        // Allows the box to be up to a tenth narrower than the time measured in the list's font. A
        // box squeezed by the long name would be much smaller.
        QVERIFY(item.time.width() >= QFontMetricsF(w.list()->font()).horizontalAdvance(item.timeText) * 0.9);
        QVERIFY(item.name.right() <= item.time.left());
        QVERIFY(!w.item(kNewest).nameFades);
    }

    // The letter is the first code point of the name in upper case. An emoji takes two UTF-16
    // units, so taking the first QChar would cut it in half, and upper-casing may give more than
    // one character.
    void avatarLetter_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("letter");
        QTest::newRow("lower-case") << QStringLiteral("alice") << QStringLiteral("A");
        QTest::newRow("one code point emoji")
            << QStringLiteral("\U0001F600 smile") << QStringLiteral("\U0001F600");
        // A family emoji is man, joiner, woman, joiner, girl: only the man shows.
        QTest::newRow("several code points")
            << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467 home")
            << QStringLiteral("\U0001F468");
        QTest::newRow("sharp s upper-cases to two letters")
            << QStringLiteral("\u00DFtraße") << QStringLiteral("SS");
        QTest::newRow("empty") << QString() << QString();
    }

    void avatarLetter() {
        QFETCH(QString, name);
        QFETCH(QString, letter);
        HomeWindow w(&server_);
        ChatRow row = w.rows().first();
        // The letter comes from Name and not from ChatName: the chat is still called "Photos" here
        // while its letter changes.
        row.name = name;
        w.logic()->applyChatEdit(row.chatUuid, HomeScreenState::chatEditMap(row));
        QCOMPARE(w.item(row.chatUuid).letter, letter);
        QVERIFY(!w.showsAvatarImage(row.chatUuid));
    }

    void avatarImageReplacesTheLetterOnlyWhenOneIsFound() {
        // A list and not a set, because the case counts how often each chat was asked about. It is
        // declared before the window, whose lookup writes to it.
        QList<QString> asked;
        HomeWindow w(&server_, true, [&](ChatRow chat) -> QCoro::Task<std::optional<LocalCopy>> {
            asked << chat.chatUuid;
            // Suspends even with a delay of zero, so the answer arrives on a later turn of the
            // event loop, after the row could already be painted with its letter.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            if (chat.chatUuid == kNewest)
                co_return LocalCopy{QString(), pngOf(Qt::red)};
            if (chat.chatUuid == kOld)
                co_return LocalCopy{QStringLiteral("/nonexistent/avatar"), std::nullopt};
            co_return std::nullopt;
        });
        QTRY_VERIFY(w.showsAvatarImage(kNewest));
        QTRY_COMPARE(w.avatarColour(kNewest), QColor(Qt::red));
        QVERIFY(!w.showsAvatarImage(kMiddle));
        QCOMPARE(w.item(kMiddle).letter, QStringLiteral("D"));
        // The grey of the circle behind a letter, which shows that no image was painted over it.
        QCOMPARE(w.avatarColour(kMiddle), QColor(0xBD, 0xBD, 0xBD));
        // An unreadable file leaves the letter.
        QVERIFY(!w.showsAvatarImage(kOld));
        QCOMPARE(w.item(kOld).letter, QStringLiteral("A"));

        // Repaints reuse what was found, and what was not; a change of the row asks again for a
        // missing image, an edit of the chat for any.
        w.list()->viewport()->repaint();
        // One lookup each, although the rows were painted again. For the middle chat this means
        // that "nothing found" is remembered as well.
        QCOMPARE(asked.count(kNewest), 1);
        QCOMPARE(asked.count(kMiddle), 1);
        // The value 2500 lies between the neighbours' 1000 and 3000, so the row changes without
        // moving and only the change itself can cause the second lookup.
        w.home()->chats()->update(kMiddle, [](ChatRow& row) { row.updatedAt = 2500; });
        QTRY_COMPARE(asked.count(kMiddle), 2);
        // Reports an edit with an unchanged row. The image found before is dropped all the same
        // and looked up again.
        w.logic()->onChatUpdated(kNewest, w.row(kNewest));
        QTRY_COMPARE(asked.count(kNewest), 2);
    }

    // Looking up an avatar can mean a download, so a long list must not start one for every chat.
    // The view asks only when a row is painted.
    void avatarsAreLookedUpForPaintedRowsOnly() {
        QSet<QString> asked;
        HomeWindow w(&server_, true, [&](ChatRow chat) -> QCoro::Task<std::optional<LocalCopy>> {
            asked << chat.chatUuid;
            co_return std::nullopt;
        });
        QList<ChatRow> many = w.rows();
        for (int i = 0; i < 60; ++i) {
            ChatRow row = many.first();
            row.chatUuid = QStringLiteral("0190d000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            row.chatName = QStringLiteral("Chat %1").arg(i);
            // Runs from 100 down to 41, below the three stored chats, so the new rows stand after
            // them in this order and "Chat 59" is the last of 63.
            row.updatedAt = 100 - i;
            many.append(row);
        }
        w.home()->chats()->assign(many);
        QTRY_VERIFY(asked.contains(kNewest));
        // The rows that fit plus two, for rows cut at the top and the bottom. A viewport 560 high
        // with rows of 70 would give 8 + 2 = 10.
        const int onScreen = w.list()->viewport()->height() / ChatListView::RowHeight + 2;
        QVERIFY2(asked.size() <= onScreen, qPrintable(QString::number(asked.size())));
        const QString last = many.last().chatUuid;
        // Must be checked before scrolling: only then does the later lookup show that coming into
        // view is what started it.
        QVERIFY(!asked.contains(last));
        w.list()->scrollToBottom();
        QTRY_VERIFY(asked.contains(last));
    }

    void storedAvatarFileShowsThroughTheEngineLookup() {
        HomeWindow w(&server_);
        QTemporaryDir data;
        // The row stores only a file name. The engine's lookup finds the file in this folder, so
        // it has to be set before the lookup runs.
        w.home()->setDataDir(data.path());
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(data.filePath(QStringLiteral("avatar-file")), "PNG"));
        // Puts the engine's own lookup in place of the one the window was built with. The edit
        // below then makes the row ask again through it.
        w.logic()->services.chatAvatar = HomeServices::engineDefaults(w.home()).chatAvatar;
        ChatRow row = w.rows().first();
        row.localChatAvatar = QStringLiteral("avatar-file");
        w.logic()->applyChatEdit(row.chatUuid, HomeScreenState::chatEditMap(row));
        QTRY_VERIFY(w.showsAvatarImage(row.chatUuid));
        QTRY_COMPARE(w.avatarColour(row.chatUuid), QColor(Qt::blue));
        // The lookup also fills the cache in the home state, which is separate from the images the
        // list keeps for painting.
        QVERIFY(w.home()->chatAvatarCache()->contains(row.chatUuid));
    }

    // A pane holds a conversation with its scroll position and draft, so it must not be rebuilt by
    // a second click or by a change of the connection.
    void selectingTheSelectedChatKeepsItsPane() {
        HomeWindow w(&server_);
        w.connect();
        QVERIFY(!w.screen->chatPane());
        QCOMPARE(w.screen->findChild<QWidget*>(QStringLiteral("emptyChatPane"))->isVisible(), true);

        QList<ChatPaneArgs> built;
        // Keeps the earlier factory under its own name. The wrapper calls this copy; calling the
        // page entry itself would run the wrapper without end.
        const auto bare = w.logic()->pages.chatPane;
        w.logic()->pages.chatPane = [&](ChatPaneArgs args) {
            built << args;
            return bare(args);
        };
        w.clickChat(kMiddle);
        QWidget* pane = w.screen->chatPane();
        QVERIFY(pane);
        QCOMPARE(pane->objectName(), QStringLiteral("pane-") + kMiddle);
        QCOMPARE(built.size(), 1);
        // The pane gets the token of the signed-in account, the one the window was set up with.
        QCOMPARE(built.first().token, QStringLiteral("00ff"));
        QCOMPARE(built.first().pipeline.data(), w.home()->sync());
        QCOMPARE(built.first().chats.data(), w.home()->chats());
        QVERIFY(!built.first().inMeeting);

        w.clickChat(kMiddle);
        w.home()->sync()->setUpdating(true);
        w.home()->sync()->setUpdating(false);
        // Comparing the pointers shows that it is the same widget. The count of builds also rules
        // out a pane that was built and thrown away.
        QCOMPARE(w.screen->chatPane(), pane);
        QCOMPARE(built.size(), 1);

        w.clickChat(kOld);
        QCOMPARE(w.screen->chatPane()->objectName(), QStringLiteral("pane-") + kOld);
        QCOMPARE(built.size(), 2);
    }

    // The keyboard's current row and the selected chat are two things: the arrow keys move the
    // first, and Enter makes it the second.
    void keyboardMovesThroughTheListAndEnterSelects() {
        HomeWindow w(&server_);
        w.connect();
        ChatListView* list = w.list();
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("Photos"));
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("Empty room"));
        QVERIFY(list->showsKeyboardFocus());

        // Another chat moving to the top keeps the keyboard on its row.
        w.sendAndEcho(w.row(kOld), ownMessage(w.row(kOld), QStringLiteral("text"), QStringLiteral("up"),
                                              QStringLiteral("Me"), 9000));
        // The time 9000 is above 3000, so the order becomes Garden club, Photos, Empty room. The
        // current row moves from position 1 to 2 with its chat; a position kept as a number would
        // now mean "Photos".
        QTRY_COMPARE(w.shownNames().first(), QStringLiteral("Garden club"));
        QCOMPARE(list->currentIndex().data().toString(), QStringLiteral("Empty room"));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(w.home()->selectedChatUuid(), std::optional<QString>(kMiddle));
        QCOMPARE(w.screen->chatPane()->objectName(), QStringLiteral("pane-") + kMiddle);
    }

    // Changes of the connection, the settings and the selection redraw the screen around the list.
    // They must not reset the model, repaint the rows or look avatars up again.
    void homeRedrawLeavesTheListAlone() {
        int lookups = 0;
        HomeWindow w(&server_, true, [&](ChatRow) -> QCoro::Task<std::optional<LocalCopy>> {
            ++lookups;
            co_return std::nullopt;
        });
        w.connect();
        // Lets the first paint and its lookups finish, so that the numbers taken next are a
        // settled starting point.
        QTest::qWait(50);
        const int looked = lookups;
        PaintCounter counter;
        // The viewport is the widget that the rows are painted on, so paint events of the list's
        // frame are not counted.
        w.list()->viewport()->installEventFilter(&counter);
        QSignalSpy resets(w.list()->model(), &QAbstractItemModel::modelReset);
        w.home()->sync()->setUpdating(true);
        w.home()->setSettings(HomeSettings{true, true, true});
        w.clickChat(kMiddle);
        // The click's own repaint (the pressed and current row) is delivered on the next turn.
        QTest::qWait(50);
        // Taken after the click has been drawn. From here on, the end of the update and the
        // cleared selection must add no paint at all.
        const int afterClick = counter.paints;
        w.home()->sync()->setUpdating(false);
        w.logic()->clearSelectedChat();
        QTest::qWait(50);
        QCOMPARE(counter.paints, afterClick);
        // The spy has been running since before the updates and the click, so this covers the
        // whole sequence and not only its last part.
        QCOMPARE(resets.size(), 0);
        QCOMPARE(lookups, looked);
    }

    // A pane can stay open while its chat gets a new Key. The Key to encrypt with is therefore
    // taken from the list at each send, and the pane's own row serves only once the list no longer
    // has the chat.
    void paneSendsWithTheChatsCurrentKey() {
        HomeWindow w(&server_);
        w.connect();
        // The pane's row is the one it opened with; the list's row has a new Key since.
        const ChatRow opened = w.row(kNewest);
        w.home()->chats()->update(kNewest, [](ChatRow& row) { row.key = kOtherKey; });
        // Finds the frame by its MessageUUID and tries one Key on it. It gives false while the
        // frame has not arrived, so it can be polled, and false for a wrong Key, because the text
        // then differs.
        const auto decodedWith = [this](const QString& messageUuid, const QString& key, const QString& text) {
            for (const QString& received : std::as_const(server_.received)) {
                const nlohmann::ordered_json frame = nlohmann::ordered_json::parse(received.toStdString());
                if (frame.value("MessageUUID", std::string()) != messageUuid.toStdString())
                    continue;
                // A wrong Key does not throw: the record carries the failure as its text.
                const std::optional<MessageRecord> record =
                    decodeMessage(frame, [&](const QString&) { return std::optional<QString>(key); });
                return record && record->text == std::optional<QString>(text);
            }
            return false;
        };
        const MessageRecord first = ownMessage(opened, QStringLiteral("text"), QStringLiteral("hi"),
                                               QStringLiteral("Me"), nowSeconds());
        await(w.home()->sync()->send(opened, first));
        QTRY_VERIFY(decodedWith(first.messageUuid, kOtherKey, QStringLiteral("hi")));
        // Means something only after the line above has seen the frame arrive; before that it
        // would be true for a missing frame as well.
        QVERIFY(!decodedWith(first.messageUuid, kKey, QStringLiteral("hi")));

        // A frame too big for the link fails in the sender's hands and is not written.
        const qsizetype before = server_.received.size();
        const MessageRecord big = ownMessage(opened, QStringLiteral("text"), QString(40000, QLatin1Char('x')),
                                             QStringLiteral("Me"), nowSeconds());
        // The Failure comes out of the awaited send(), so the caller still has the record and can
        // show the error beside it.
        QVERIFY_THROWS_EXCEPTION(Failure, await(w.home()->sync()->send(opened, big)));
        // A short wait, so a frame that was sent in spite of the error would reach the server and
        // be counted.
        QTest::qWait(20);
        QCOMPARE(server_.received.size(), before);

        // Once the chat has left the list the pane still sends for the chat it shows.
        w.logic()->chatPaneArgs(opened).onChatDeleted();
        const MessageRecord late = ownMessage(opened, QStringLiteral("text"), QStringLiteral("late"),
                                              QStringLiteral("Me"), nowSeconds());
        await(w.home()->sync()->send(opened, late));
        // With the row gone from the list, the only Key left is the one in the pane's own copy,
        // which is still the first one.
        QTRY_VERIFY(decodedWith(late.messageUuid, kKey, QStringLiteral("late")));
    }

    void videoChatIsAnnouncedBeforeAndAfterTheMeeting() {
        HomeWindow w(&server_);
        w.connect();
        // Both signals write into one list, because the order between an announcement and the end
        // of the reconnect is what matters here.
        QStringList events;
        QObject::connect(w.home()->sync(), &MessagePipeline::announced, w.home(),
                         [&](const QString& text) { events << QStringLiteral("text: ") + text; });
        QObject::connect(w.home()->sync(), &MessagePipeline::updatingChanged, w.home(), [&](bool updating) {
            events << QStringLiteral("updating: ") + QString::fromLatin1(updating ? "true" : "false");
        });
        w.logic()->pages.meeting = [](ChatPaneArgs args) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("meeting-") + args.chat.chatUuid);
            return page;
        };
        w.clickChat(kNewest);
        // Goes through the real button and menu, so the chat whose meeting opens is the one that
        // is selected at that moment.
        QTest::mouseClick(w.screen->appBar()->chatActionsButton(), Qt::LeftButton);
        QTRY_VERIFY(w.screen->chatActionsMenu()->isVisible());
        HomeWindow::clickItem(w.screen->chatActionsMenu(), "videoChatItem");
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("meeting-") + kNewest);
        // Exactly one entry: joining is announced when the page opens, and no update signal comes
        // before it.
        QCOMPARE(events, QStringList{QStringLiteral("text: I joined the Video Chat")});

        w.navigator()->popWith();
        // Connected: the conversation reloads its newest messages before the leave is sent.
        QTRY_COMPARE(events, (QStringList{QStringLiteral("text: I joined the Video Chat"),
                                          QStringLiteral("updating: false"),
                                          QStringLiteral("text: I left the Video Chat")}));
    }

    // The chats are in the list, since they come from the store, but opening one needs the
    // account's token.
    void withoutTokenTappingSelectsNothing() {
        HomeWindow w(&server_, false);
        // Without an account there is no connect; the click goes to the list beneath the splash.
        w.clickChat(kMiddle);
        QVERIFY(!w.home()->selectedChatUuid());
        QVERIFY(!w.screen->chatPane());
    }

    void titleShowsRingWhileDisconnected() {
        HomeWindow w(&server_);
        w.connect();
        HomeAppBar* bar = w.screen->appBar();
        // Nothing is selected yet, so there is no title to show and no chat that the search or the
        // actions could apply to.
        QVERIFY(!bar->chatName()->isVisible());
        QVERIFY(!bar->ring()->isVisible());
        QVERIFY(!bar->searchButton()->isVisible());
        QVERIFY(!bar->chatActionsButton()->isVisible());

        w.clickChat(kNewest);
        QVERIFY(bar->chatName()->isVisible());
        QCOMPARE(bar->chatName()->text(), QStringLiteral("Photos"));
        QVERIFY(!bar->ring()->isVisible());
        QVERIFY(bar->searchButton()->isVisible());
        QVERIFY(bar->chatActionsButton()->isVisible());

        // Plays a lost connection by setting the flag, without touching the server. The bar
        // follows within the call, so the checks need no wait.
        w.home()->sync()->setUpdating(true);
        QVERIFY(bar->ring()->isVisible());
        // The ring takes the place of the name: at any time one of the two is visible while a chat
        // is selected.
        QCOMPARE(bar->ring()->size(), QSize(25, 25));
        QVERIFY(!bar->chatName()->isVisible());
        // The open conversation stays; only the title changes.
        QVERIFY(w.screen->chatPane());

        w.home()->sync()->setUpdating(false);
        QVERIFY(bar->chatName()->isVisible());
        QVERIFY(!bar->ring()->isVisible());
    }

    void splashCoversUntilTheFirstConnect() {
        HomeWindow w(&server_);
        SplashOverlay* splash = w.screen->splash();
        QVERIFY(splash && splash->isVisible());
        // The splash has to cover the whole screen, since a gap would let a click through to the
        // list before the first connect.
        QCOMPARE(splash->geometry(), w.screen->rect());
        QCOMPARE(splash->shimmer()->text(), QStringLiteral("Zero-Trust"));
        // It takes every tap: the list beneath selects nothing.
        QTest::mouseClick(splash, Qt::LeftButton, {},
                          w.list()->viewport()->mapTo(w.screen, w.rowCentre(kNewest)));
        // The click was aimed at the middle of a real row, so an empty selection shows that the
        // splash took it.
        QVERIFY(!w.home()->selectedChatUuid());

        // Later disconnections show only the ring; the splash never returns.
        w.connect();
        QVERIFY(!w.screen->splash());
        w.home()->sync()->setUpdating(true);
        QVERIFY(!w.screen->splash());
        // A widget removed with deleteLater() can still be found as a child for a while, so a
        // hidden splash is accepted as well as none.
        QVERIFY(!w.screen->findChild<SplashOverlay*>() ||
                !w.screen->findChild<SplashOverlay*>()->isVisible());
    }

    void droppingTheSelectedChatEmptiesThePane() {
        HomeWindow w(&server_);
        w.connect();
        w.clickChat(kOld);
        QVERIFY(w.screen->chatPane());
        // A drop of another chat leaves the pane alone.
        QPointer<QWidget> pane = w.screen->chatPane();
        // The rule is tied to the selected chat: dropping another one only shortens the list.
        w.logic()->dropChatRow(kMiddle);
        QCOMPARE(w.screen->chatPane(), pane.data());

        w.logic()->dropChatRow(kOld);
        QVERIFY(!w.home()->selectedChatUuid());
        QVERIFY(!w.screen->chatPane());
        QVERIFY(!w.screen->appBar()->chatName()->isVisible());
        // Both dropped chats are gone from the list, and the one that was not touched remains.
        QCOMPARE(w.shownNames(), QStringList{QStringLiteral("Photos")});
        // Emptying the pane only detaches the widget at first. Its deletion may come on a later
        // turn of the event loop, so the guarded pointer is polled.
        QTRY_VERIFY(!pane);
    }

    void editChatResult_data() {
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("stillSelected");
        // Has no entry for the sender's avatar, which is what tests that keys missing from an edit
        // end up empty.
        QVariantMap edited{{QStringLiteral("ChatName"), QStringLiteral("Renamed")},
                           {QStringLiteral("ChatAvatarUUID"), QStringLiteral("new-avatar")},
                           {QStringLiteral("Name"), QStringLiteral("zed")}};
        QTest::newRow("deleted") << QVariant(QStringLiteral("deleted"))
                                 << QStringList{QStringLiteral("Empty room"), QStringLiteral("Garden club")}
                                 << false;
        QTest::newRow("edited") << QVariant(edited)
                                << QStringList{QStringLiteral("Renamed"), QStringLiteral("Empty room"),
                                               QStringLiteral("Garden club")}
                                << true;
        QTest::newRow("closed") << QVariant()
                                << QStringList{QStringLiteral("Photos"), QStringLiteral("Empty room"),
                                               QStringLiteral("Garden club")}
                                << true;
    }

    // The type of the page's result decides: the text "deleted" removes the chat, a map is applied
    // to its row, and an invalid value, as from closing the page, changes nothing.
    void editChatResult() {
        QFETCH(QVariant, result);
        QFETCH(QStringList, names);
        QFETCH(bool, stillSelected);
        HomeWindow w(&server_);
        w.connect();
        w.logic()->pages.editChat = [](const QString&, const ChatRow& chat) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("edit-") + chat.chatUuid);
            return page;
        };
        // Puts an old avatar into the cache, so the end of the case can show whether the result
        // removed it.
        w.home()->chatAvatarCache()->insert(kNewest, ChatAvatarCacheEntry{QStringLiteral("old-avatar"), {}});
        w.clickChat(kNewest);

        QTest::mouseClick(w.screen->appBar()->chatActionsButton(), Qt::LeftButton);
        QTRY_VERIFY(w.screen->chatActionsMenu()->isVisible());
        HomeWindow::clickItem(w.screen->chatActionsMenu(), "editChatItem");
        QVERIFY(!w.screen->chatActionsMenu()->isVisible());
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("edit-") + kNewest);
        w.navigator()->popWith(result);

        QTRY_COMPARE(w.shownNames(), names);
        // An edit keeps the conversation open, and only a deletion clears the selection together
        // with its pane.
        QCOMPARE(w.home()->selectedChatUuid().has_value(), stillSelected);
        QCOMPARE(w.screen->chatPane() != nullptr, stillSelected);
        // The cached avatar goes after a deletion and after an edit, which may have changed it.
        // Only a page closed without a result leaves it in place.
        QCOMPARE(w.home()->chatAvatarCache()->contains(kNewest), !result.isValid());
        if (result.typeId() == QMetaType::QVariantMap) {
            // The edited chat is still first, because the edit does not touch UpdatedAt.
            const ChatRow& row = w.rows().first();
            QCOMPARE(row.name, QStringLiteral("zed"));
            QCOMPARE(row.chatAvatarUuid, QStringLiteral("new-avatar"));
            // Keys missing from the edit become empty.
            QCOMPARE(row.avatarUuid, QString());
            QVERIFY(!row.localChatAvatar);
            QCOMPARE(w.screen->appBar()->chatName()->text(), QStringLiteral("Renamed"));
            QCOMPARE(w.item(kNewest).letter, QStringLiteral("Z"));
        }
    }

    void chatAddedFromAPageShowsAtTopWithoutPreview() {
        // Not one of the three fixed chats, so cleanup() finds it and removes its row and table.
        const QString added = QStringLiteral("0190a000-0000-7000-8000-000000000009");
        HomeWindow w(&server_);
        w.connect();
        w.logic()->pages.createChat = [](const QString& token) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("create-") + token);
            return page;
        };
        // Enter presses the icon button, as a click does.
        QTest::keyClick(w.screen->appBar()->addChatButton(), Qt::Key_Return);
        QTRY_VERIFY(w.screen->addChatMenu()->isVisible());
        // A second press of the button closes the menu.
        w.screen->toggleMenu(w.screen->addChatMenu(), w.screen->appBar()->addChatButton());
        QVERIFY(!w.screen->addChatMenu()->isVisible());
        w.screen->toggleMenu(w.screen->addChatMenu(), w.screen->appBar()->addChatButton());
        HomeWindow::clickItem(w.screen->addChatMenu(), "createChatItem");
        QVERIFY(!w.screen->addChatMenu()->isVisible());
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("create-00ff"));

        // The page stores the chat, with messages, before it pops with its ChatUUID.
        await(storeChat(added, QStringLiteral("New chat"), QStringLiteral("me"), 10));
        await(storeMessage(added, QStringLiteral("m9"), QStringLiteral("text"), QStringLiteral("hi"),
                           QStringLiteral("Me")));
        w.navigator()->popWith(added);
        QTRY_COMPARE(w.shownNames().first(), QStringLiteral("New chat"));
        QCOMPARE(w.shownNames().size(), 4);
        // No preview, although a message is stored: the new row is not filled from the chat's
        // messages. The first handled message brings the line.
        QVERIFY(w.item(added).previewLines.isEmpty());

        // The echo of an own message of that chat brings its preview line and keeps it on top.
        w.sendAndEcho(w.row(added), ownMessage(w.row(added), QStringLiteral("video"), std::nullopt,
                                               QStringLiteral("Me"), 4000));
        // The record has no text, so the preview shows its kind. Its time 4000 is above 3000 and
        // keeps the chat first by the usual order too.
        QTRY_COMPARE(linesText(w.item(added).previewLines), QStringLiteral("Me: video"));
        QCOMPARE(w.shownNames().first(), QStringLiteral("New chat"));
    }

    void newestMessageMovesItsChatToTheTop() {
        HomeWindow w(&server_);
        w.connect();
        // Taken while the chat is the last row. The arguments are used again after the chat has
        // been deleted from the list, as an open pane would do.
        const ChatPaneArgs garden = w.logic()->chatPaneArgs(w.rows().last());
        w.sendAndEcho(garden.chat, ownMessage(garden.chat, QStringLiteral("markdown"),
                                              QStringLiteral("**bold** news"), QStringLiteral("Bob"), 5000));
        QTRY_COMPARE(w.shownNames().first(), QStringLiteral("Garden club"));
        // The preview shows the source text with its asterisks; markdown is not rendered in the
        // list.
        QCOMPARE(linesText(w.item(kOld).previewLines), QStringLiteral("Bob: **bold** news"));
        QCOMPARE(w.item(kOld).timeText, formatMessageTime(5000, false));

        // After the chat is deleted from its pane, a late message does not bring it back.
        garden.onChatDeleted();
        // The time 6000 would make this chat the newest, so if the row came back it would stand at
        // the top.
        const MessageRecord late = ownMessage(garden.chat, QStringLiteral("text"), QStringLiteral("late"),
                                              QStringLiteral("Bob"), 6000);
        w.sendAndEcho(garden.chat, late);
        // The message is still written to the chat's table. This shows that it was fully
        // processed, so the unchanged list below is a decision and not a lost frame.
        QTRY_VERIFY(await(appDatabase()->query(QStringLiteral("select 1 from ") + chatTableName(kOld) +
                                                   QStringLiteral(" where MessageUUID=?"),
                                               sqlArgs(late.messageUuid)))
                        .size() == 1);
        QCOMPARE(w.shownNames(), (QStringList{QStringLiteral("Photos"), QStringLiteral("Empty room")}));
    }

    // The flags are read from the store again when the settings page closes, because the page pops
    // without a result that could tell what changed.
    void settingsPageRereadsTheFlagsAndClearsTheSelection() {
        HomeWindow w(&server_);
        w.connect();
        w.home()->setSettings(HomeSettings{false, true, false});
        w.logic()->pages.settings = [] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("settings"));
            return page;
        };
        w.clickChat(kMiddle);
        QTest::mouseClick(w.screen->appBar()->drawerButton(), Qt::LeftButton);
        QVERIFY(w.screen->drawer()->isOpen());
        // Enter presses a drawer row, as Space and a click do.
        QTest::keyClick(w.screen->drawer()->settingsRow(), Qt::Key_Return);
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("settings"));

        await(putSetting(QStringLiteral("markdown"), QStringLiteral("true")));
        // Only the exact text "true" turns a flag on, so "TRUE" counts as off, just like a setting
        // with no stored row.
        await(putSetting(QStringLiteral("original_image"), QStringLiteral("TRUE")));
        w.navigator()->popWith();
        // The store is read asynchronously after the page closes, so the first flag is polled. The
        // other two come with the same read and can be checked directly.
        QTRY_VERIFY(w.home()->settings().markdown);
        QVERIFY(!w.home()->settings().originalImage);
        QVERIFY(!w.home()->settings().localNotification);
        QTRY_VERIFY(!w.screen->chatPane());
        // The drawer is still open when the page closes.
        QVERIFY(w.screen->drawer()->isOpen());
    }

    void drawerShowsTheAccount_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("signed in") << true;
        QTest::newRow("no account yet") << false;
    }

    void drawerShowsTheAccount() {
        QFETCH(bool, signedIn);
        // Without an account the window is built but not connected, so the drawer is tested over a
        // screen that is still starting.
        HomeWindow w(&server_, signedIn);
        if (signedIn)
            w.connect();
        QList<QUrl> opened;
        // Collects the links in place of opening a browser.
        w.logic()->services.openUrl = [&](const QUrl& url) { opened << url; };
        QTest::mouseClick(w.screen->appBar()->drawerButton(), Qt::LeftButton);
        HomeDrawer* drawer = w.screen->drawer();
        // The address and the website button depend on the account; the three rows below are there
        // in both cases.
        QCOMPARE(drawer->emailText()->isVisible(), signedIn);
        QCOMPARE(drawer->websiteButton()->isVisible(), signedIn);
        QCOMPARE(drawer->settingsRow()->text(), QStringLiteral("Settings"));
        QCOMPARE(drawer->chatsRow()->text(), QStringLiteral("Chats"));
        QCOMPARE(drawer->aboutRow()->text(), QStringLiteral("About"));
        if (!signedIn)
            return;
        QCOMPARE(drawer->emailText()->text(), QStringLiteral("reader@example.com"));
        QTest::mouseClick(drawer->websiteButton(), Qt::LeftButton);
        // The host comes from the configuration and the token from the account, so the website
        // opens already knowing the user.
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.vesk.test/vesk.html?Token=00ff"))});
        // A tap beside the panel closes the drawer.
        QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(drawer->width() - 10, 300));
        // The click 10 pixels from the right edge still lands on the drawer widget, which reaches
        // beyond its visible panel to catch it.
        QVERIFY(!drawer->isOpen());
    }

    void screenshotsOfBothThemes_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    // Saves three pictures per theme for viewing and checks a few pixels, enough to notice a part
    // that does not follow the theme.
    void screenshotsOfBothThemes() {
        QFETCH(QString, theme);
        // Set before the window is built, so that every widget is created with this theme.
        qputenv("VESK_THEME", theme.toUtf8());
        HomeWindow w(&server_, true, [](ChatRow chat) -> QCoro::Task<std::optional<LocalCopy>> {
            if (chat.chatUuid == kNewest)
                co_return LocalCopy{QString(), pngOf(QColor(0x4C, 0xAF, 0x50))};
            co_return std::nullopt;
        });
        QVERIFY(QDir().mkpath(artifactsDir()));
        const QString splashFile = QDir(artifactsDir()).filePath(QStringLiteral("splash-%1.png").arg(theme));
        // Taken before the connect, since the splash is removed by it for good.
        QVERIFY(w.root->grab().save(splashFile));

        w.connect();
        // Times of today, of this week and of long ago, as a user sees them.
        const qint64 now = nowSeconds();
        // One minute, three days (259200 seconds) and 400 days, so the three rows need differently
        // written times.
        const QList<qint64> ages{60, 3 * 86400, 400 * 86400};
        // A copy, because each update can change the model's rows during the loop. Ages grow from
        // the first row to the last, so the order stays the same.
        const QList<ChatRow> rows = w.rows();
        for (qsizetype i = 0; i < rows.size(); ++i)
            w.home()->chats()->update(rows.at(i).chatUuid,
                                      [&](ChatRow& row) { row.updatedAt = now - ages.at(i); });
        w.clickChat(kOld);
        QTRY_VERIFY(w.showsAvatarImage(kNewest));
        // The image arrives after the connect. Waiting for its colour keeps the letter from being
        // caught in the screenshot.
        QTRY_COMPARE(w.avatarColour(kNewest), QColor(0x4C, 0xAF, 0x50));
        const QString homeFile = QDir(artifactsDir()).filePath(QStringLiteral("home-%1.png").arg(theme));
        const QImage shot = w.root->grab().toImage();
        QVERIFY(shot.save(homeFile));
        // The bar is dark in both themes; the body follows the theme, the list's too.
        QVERIFY(qGray(shot.pixel(500, 5)) < 60);
        // The limits leave a wide gap: above 200 is a light ground and below 80 a dark one, so
        // small changes of a shade do not fail the case.
        const int body = qGray(shot.pixel(600, 400));
        QVERIFY(theme == u"light" ? body > 200 : body < 80);
        // A point inside the 300 wide list but below its three rows, which take 210 in height, so
        // this is the list's empty ground and not a row.
        const int listBody = qGray(shot.pixel(150, 600));
        QVERIFY(theme == u"light" ? listBody > 200 : listBody < 80);

        QTest::mouseClick(w.screen->appBar()->drawerButton(), Qt::LeftButton);
        QVERIFY(
            w.root->grab().save(QDir(artifactsDir()).filePath(QStringLiteral("drawer-%1.png").arg(theme))));
        // Back to the value from initTestCase, which the colours in the other cases rely on.
        qputenv("VESK_THEME", "light");
    }
};

// Needs the full widget application, unlike the two suites without a user interface.
QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
