// The home screen on the offscreen platform over a store with several chats: the list, the
// selection and its pane, the title ring, the splash, the pages' results and both themes.
#include "app/app_root.h"
#include "core/app_config.h"
#include "core/clock.h"
#include "core/failure.h"
#include "engine/test_support.h"
#include "screens/home/chat_list_item.h"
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
#include "ui/navigator.h"

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;
using vesk::test::await;

namespace {

const QString kOld = QStringLiteral("0190a000-0000-7000-8000-000000000001");
const QString kMiddle = QStringLiteral("0190a000-0000-7000-8000-000000000002");
const QString kNewest = QStringLiteral("0190a000-0000-7000-8000-000000000003");

QCoro::Task<void> storeChat(QString chatUuid, QString chatName, QString name, qint64 updatedAt) {
    Database& db = *appDatabase();
    co_await db.execute(QStringLiteral("insert into Chat(ChatUUID,UserUUID,Key,ChatName,ChatAvatarUUID,Name,"
                                       "AvatarUUID,UpdatedAt) values(?,?,?,?,?,?,?,?)"),
                        sqlArgs(chatUuid, QStringLiteral("u-") + chatUuid, QStringLiteral("00"), chatName,
                                QStringLiteral("avatar-") + chatUuid, name, QString(), updatedAt));
    co_await db.execute(QStringLiteral("create table ") + chatTableName(chatUuid) +
                        QStringLiteral("(MessageUUID text not null UNIQUE, UserUUID text not null, Kind text "
                                       "not null, Text text, CreatedAt INTEGER not null, Name text not null, "
                                       "AvatarUUID text not null)"));
}

QCoro::Task<void> storeMessage(QString chatUuid, QString messageUuid, QString kind, QString text,
                               QString name) {
    co_await appDatabase()->execute(QStringLiteral("insert into ") + chatTableName(chatUuid) +
                                        QStringLiteral("(MessageUUID,UserUUID,Kind,Text,CreatedAt,Name,"
                                                       "AvatarUUID) values(?,?,?,?,?,?,?)"),
                                    sqlArgs(messageUuid, QStringLiteral("sender"), kind,
                                            text.isNull() ? QVariant() : QVariant(text), qint64(1), name,
                                            QString()));
}

// The home screen as the root page of a themed window, filled from the store, started by hand.
struct HomeWindow {
    std::unique_ptr<AppRoot> root;
    HomeScreen* screen = nullptr;

    explicit HomeWindow(bool signedIn = true) {
        root = std::make_unique<AppRoot>(nullptr, [this] { return screen = new HomeScreen(nullptr, false); });
        root->resize(1000, 640);
        // The conversation is not under test here: a bare pane stands in for it.
        screen->screenState()->pages.chatPane = [](ChatPaneArgs args) {
            auto* pane = new QWidget;
            pane->setObjectName(QStringLiteral("pane-") + args.chat.chatUuid);
            return pane;
        };
        // Nor is the download of avatars.
        screen->screenState()->services.chatAvatar = [](ChatRow) -> QCoro::Task<std::optional<LocalCopy>> {
            co_return std::nullopt;
        };
        HomeState* home = screen->state();
        home->isChinese = false;
        if (signedIn) {
            home->token = QStringLiteral("00ff");
            home->email = QStringLiteral("reader@example.com");
        }
        home->chatList = await(loadChatList());
        home->stateUpdated();
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }

    HomeState* home() const { return screen->state(); }
    HomeScreenState* logic() const { return screen->screenState(); }
    Navigator* navigator() const { return root->navigator(); }

    void connect() const {
        home()->loading = false;
        home()->updating = false;
        home()->stateUpdated();
    }

    ChatListItem* item(const QString& chatUuid) const {
        for (ChatListItem* item : screen->chatListItems())
            if (item->row().chatUuid == chatUuid)
                return item;
        return nullptr;
    }

    QStringList shownNames() const {
        QStringList names;
        for (ChatListItem* item : screen->chatListItems())
            names << item->nameText()->text();
        return names;
    }

    // Clicks a menu item the way a user does, which closes the menu first.
    static void clickItem(QMenu* menu, const char* name) {
        for (QAction* action : menu->actions())
            if (action->objectName() == QLatin1String(name)) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                return;
            }
        QFAIL(name);
    }
};

QString artifactsDir() {
    const QString fromEnvironment = qEnvironmentVariable("VESK_ARTIFACTS_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(VESK_HOME_ARTIFACTS_DIR)
                                     : QDir(fromEnvironment).filePath(QStringLiteral("home"));
}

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

class TestHomeScreen : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qputenv("VESK_THEME", "light");
        AppConfig config;
        config.websiteHost = QStringLiteral("www.vesk.test");
        setAppConfig(config);
        setAppDatabase(await(Database::open(dir_.filePath(QStringLiteral("vesk.db")))));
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

    // Each case starts from the three chats and no settings.
    void cleanup() {
        const SqlRows extra = await(
            appDatabase()->query(QStringLiteral("select ChatUUID from Chat where ChatUUID not in (?,?,?)"),
                                 sqlArgs(kOld, kMiddle, kNewest)));
        for (const SqlRow& row : extra) {
            const QString chatUuid = row.value(QStringLiteral("ChatUUID")).toString();
            await(appDatabase()->execute(QStringLiteral("delete from Chat where ChatUUID=?"),
                                         sqlArgs(chatUuid)));
            await(appDatabase()->execute(QStringLiteral("drop table if exists ") + chatTableName(chatUuid)));
        }
        await(appDatabase()->execute(QStringLiteral("delete from Setting")));
    }

    void listShowsChatsNewestFirstWithPreviews() {
        HomeWindow w;
        QCOMPARE(w.shownNames(), (QStringList{QStringLiteral("Photos"), QStringLiteral("Empty room"),
                                              QStringLiteral("Garden club")}));

        ChatListItem* photos = w.item(kNewest);
        QCOMPARE(photos->previewText()->text(), QStringLiteral("Eve: image"));
        QCOMPARE(photos->timeLabel()->text(), formatMessageTime(3000, false));
        // A chat without messages has no preview line at all.
        QVERIFY(w.item(kMiddle)->previewText()->isHidden());
        // A multi-line preview shows at most two lines, the name in the default colour.
        ChatListItem* garden = w.item(kOld);
        QCOMPARE(garden->previewText()->text(), QStringLiteral("Carol: see you\nat noon"));
        QCOMPARE(garden->previewText()->maxLines(), 2);

        // The list marks no selection, and every item is 70 high in a 300 wide column.
        QCOMPARE(photos->height(), 70);
        QCOMPARE(w.screen->findChild<QWidget*>(QStringLiteral("chatListPanel"))->width(), 300);
    }

    void longChatNameFadesAndKeepsTheTime() {
        HomeWindow w;
        ChatRow row = w.home()->chatList.last();
        row.chatName =
            QStringLiteral("A chat name far too long to fit beside the time of its newest message");
        w.logic()->applyChatEdit(row.chatUuid, HomeScreenState::chatEditMap(row));
        ChatListItem* item = w.item(row.chatUuid);
        QTRY_VERIFY(item->nameText()->fades());
        QCOMPARE(item->nameText()->maxLines(), 1);
        QLabel* time = item->timeLabel();
        QVERIFY(time->isVisible());
        QVERIFY(item->rect().contains(time->geometry()));
        QVERIFY(time->width() >= time->sizeHint().width());
        QVERIFY(!w.item(kNewest)->nameText()->fades());
    }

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
        HomeWindow w;
        ChatRow row = w.home()->chatList.first();
        row.name = name;
        w.logic()->applyChatEdit(row.chatUuid, HomeScreenState::chatEditMap(row));
        ChatAvatarCircle* avatar = w.item(row.chatUuid)->avatar();
        QCOMPARE(avatar->letter(), letter);
        QVERIFY(!avatar->showsImage());
    }

    void avatarImageReplacesTheLetterOnlyWhenOneIsFound() {
        HomeWindow w;
        QList<QString> asked;
        w.logic()->services.chatAvatar = [&](ChatRow chat) -> QCoro::Task<std::optional<LocalCopy>> {
            asked << chat.chatUuid;
            if (chat.chatUuid == kNewest)
                co_return LocalCopy{QString(), pngOf(Qt::red)};
            if (chat.chatUuid == kOld)
                co_return LocalCopy{QStringLiteral("/nonexistent/avatar"), std::nullopt};
            co_return std::nullopt;
        };
        w.home()->stateUpdated();
        QTRY_VERIFY(w.item(kNewest)->avatar()->showsImage());
        QVERIFY(!w.item(kMiddle)->avatar()->showsImage());
        QCOMPARE(w.item(kMiddle)->avatar()->letter(), QStringLiteral("D"));
        // An unreadable file leaves the letter.
        QVERIFY(!w.item(kOld)->avatar()->showsImage());
        QCOMPARE(w.item(kOld)->avatar()->letter(), QStringLiteral("A"));

        // Redraws reuse what was found; an edit of the chat asks again.
        w.home()->stateUpdated();
        QCOMPARE(asked.count(kNewest), 1);
        ChatRow edited = *std::find_if(w.home()->chatList.begin(), w.home()->chatList.end(),
                                       [](const ChatRow& row) { return row.chatUuid == kNewest; });
        w.logic()->onChatUpdated(kNewest, edited);
        QTRY_COMPARE(asked.count(kNewest), 2);
    }

    void storedAvatarFileShowsThroughTheEngineLookup() {
        HomeWindow w;
        QTemporaryDir data;
        w.home()->dataDir = data.path();
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::blue);
        QVERIFY(image.save(data.filePath(QStringLiteral("avatar-file")), "PNG"));
        ChatRow row = w.home()->chatList.first();
        row.localChatAvatar = QStringLiteral("avatar-file");
        w.logic()->applyChatEdit(row.chatUuid, HomeScreenState::chatEditMap(row));
        w.logic()->services.chatAvatar = HomeServices::engineDefaults(w.home()).chatAvatar;
        w.home()->stateUpdated();
        QTRY_VERIFY(w.item(row.chatUuid)->avatar()->showsImage());
        QVERIFY(w.home()->chatAvatarCache.contains(row.chatUuid));
    }

    void selectingTheSelectedChatKeepsItsPane() {
        HomeWindow w;
        w.connect();
        QVERIFY(!w.screen->chatPane());
        QCOMPARE(w.screen->findChild<QWidget*>(QStringLiteral("emptyChatPane"))->isVisible(), true);

        QList<ChatPaneArgs> built;
        const auto bare = w.logic()->pages.chatPane;
        w.logic()->pages.chatPane = [&](ChatPaneArgs args) {
            built << args;
            return bare(args);
        };
        QTest::mouseClick(w.item(kMiddle), Qt::LeftButton);
        QWidget* pane = w.screen->chatPane();
        QVERIFY(pane);
        QCOMPARE(pane->objectName(), QStringLiteral("pane-") + kMiddle);
        QCOMPARE(built.size(), 1);
        QCOMPARE(built.first().token, QStringLiteral("00ff"));
        QCOMPARE(built.first().homeEvents, w.home());
        QVERIFY(!built.first().inMeeting);

        QTest::mouseClick(w.item(kMiddle), Qt::LeftButton);
        w.home()->stateUpdated();
        QCOMPARE(w.screen->chatPane(), pane);
        QCOMPARE(built.size(), 1);

        QTest::mouseClick(w.item(kOld), Qt::LeftButton);
        QCOMPARE(w.screen->chatPane()->objectName(), QStringLiteral("pane-") + kOld);
        QCOMPARE(built.size(), 2);
    }

    void paneSendsThroughTheChatsCurrentRow() {
        HomeWindow w;
        QList<ChatRow> sentFor;
        w.logic()->services.sendFrame = [&](ChatRow chat, MessageRecord) -> QCoro::Task<void> {
            sentFor << chat;
            if (chat.chatName == u"Refused")
                throw Failure(QStringLiteral("The message is too big"), FailureKind::Validation);
            co_return;
        };
        const ChatPaneArgs args = w.logic()->chatPaneArgs(w.home()->chatList.first());
        ChatRow renamed = args.chat;
        renamed.chatName = QStringLiteral("Refused");
        w.logic()->applyChatEdit(renamed.chatUuid, HomeScreenState::chatEditMap(renamed));
        // The failure reaches the conversation that sent.
        QVERIFY_THROWS_EXCEPTION(Failure, await(args.send(MessageRecord{})));
        QCOMPARE(sentFor.size(), 1);
        QCOMPARE(sentFor.first().chatName, QStringLiteral("Refused"));

        // Once the chat has left the list the pane still sends for the chat it shows.
        args.onChatDeleted();
        await(args.send(MessageRecord{}));
        QCOMPARE(sentFor.last().chatName, QStringLiteral("Photos"));
    }

    void videoChatIsAnnouncedBeforeAndAfterTheMeeting() {
        HomeWindow w;
        w.connect();
        QList<HomeEvent> events;
        QObject::connect(w.home(), &HomeState::homeEvent, w.home(),
                         [&](const HomeEvent& event) { events << event; });
        w.logic()->pages.meeting = [](ChatPaneArgs args) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("meeting-") + args.chat.chatUuid);
            return page;
        };
        QTest::mouseClick(w.item(kNewest), Qt::LeftButton);
        QTest::mouseClick(w.screen->appBar()->chatActionsButton(), Qt::LeftButton);
        QTRY_VERIFY(w.screen->chatActionsMenu()->isVisible());
        HomeWindow::clickItem(w.screen->chatActionsMenu(), "videoChatItem");
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("meeting-") + kNewest);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().type, HomeEvent::Type::Text);
        QCOMPARE(events.first().text, QStringLiteral("I joined the Video Chat"));

        w.navigator()->popWith();
        QTRY_COMPARE(events.size(), 3);
        // Connected: the conversation reloads its newest messages before the leave is sent.
        QCOMPARE(events.at(1).type, HomeEvent::Type::Updating);
        QVERIFY(!events.at(1).updating);
        QCOMPARE(events.at(2).text, QStringLiteral("I left the Video Chat"));
    }

    void withoutTokenTappingSelectsNothing() {
        HomeWindow w(false);
        w.connect();
        QTest::mouseClick(w.item(kMiddle), Qt::LeftButton);
        QVERIFY(!w.home()->selectedChatUuid);
        QVERIFY(!w.screen->chatPane());
    }

    void titleShowsRingWhileDisconnected() {
        HomeWindow w;
        w.connect();
        HomeAppBar* bar = w.screen->appBar();
        QVERIFY(!bar->chatName()->isVisible());
        QVERIFY(!bar->ring()->isVisible());
        QVERIFY(!bar->searchButton()->isVisible());
        QVERIFY(!bar->chatActionsButton()->isVisible());

        QTest::mouseClick(w.item(kNewest), Qt::LeftButton);
        QVERIFY(bar->chatName()->isVisible());
        QCOMPARE(bar->chatName()->text(), QStringLiteral("Photos"));
        QVERIFY(!bar->ring()->isVisible());
        QVERIFY(bar->searchButton()->isVisible());
        QVERIFY(bar->chatActionsButton()->isVisible());

        w.home()->updating = true;
        w.home()->stateUpdated();
        QVERIFY(bar->ring()->isVisible());
        QCOMPARE(bar->ring()->size(), QSize(25, 25));
        QVERIFY(!bar->chatName()->isVisible());
        // The open conversation stays; only the title changes.
        QVERIFY(w.screen->chatPane());

        w.home()->updating = false;
        w.home()->stateUpdated();
        QVERIFY(bar->chatName()->isVisible());
        QVERIFY(!bar->ring()->isVisible());
    }

    void splashCoversUntilTheFirstConnect() {
        HomeWindow w;
        SplashOverlay* splash = w.screen->splash();
        QVERIFY(splash && splash->isVisible());
        QCOMPARE(splash->geometry(), w.screen->rect());
        QCOMPARE(splash->shimmer()->text(), QStringLiteral("Zero-Trust"));
        // It takes every tap: the list beneath selects nothing.
        QTest::mouseClick(splash, Qt::LeftButton, {}, w.item(kNewest)->mapTo(w.screen, QPoint(100, 30)));
        QVERIFY(!w.home()->selectedChatUuid);

        // Later disconnections show only the ring; the splash never returns.
        w.connect();
        QVERIFY(!w.screen->splash());
        w.home()->updating = true;
        w.home()->stateUpdated();
        QVERIFY(!w.screen->splash());
        QVERIFY(!w.screen->findChild<SplashOverlay*>() ||
                !w.screen->findChild<SplashOverlay*>()->isVisible());
    }

    void droppingTheSelectedChatEmptiesThePane() {
        HomeWindow w;
        w.connect();
        QTest::mouseClick(w.item(kOld), Qt::LeftButton);
        QVERIFY(w.screen->chatPane());
        // A drop of another chat leaves the pane alone.
        QPointer<QWidget> pane = w.screen->chatPane();
        w.logic()->dropChatRow(kMiddle);
        QCOMPARE(w.screen->chatPane(), pane.data());

        w.logic()->dropChatRow(kOld);
        QVERIFY(!w.home()->selectedChatUuid);
        QVERIFY(!w.screen->chatPane());
        QVERIFY(!w.screen->appBar()->chatName()->isVisible());
        QCOMPARE(w.shownNames(), QStringList{QStringLiteral("Photos")});
        QTRY_VERIFY(!pane);
    }

    void editChatResult_data() {
        QTest::addColumn<QVariant>("result");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("stillSelected");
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

    void editChatResult() {
        QFETCH(QVariant, result);
        QFETCH(QStringList, names);
        QFETCH(bool, stillSelected);
        HomeWindow w;
        w.connect();
        w.logic()->pages.editChat = [](const QString&, const ChatRow& chat) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("edit-") + chat.chatUuid);
            return page;
        };
        w.home()->chatAvatarCache.insert(kNewest, ChatAvatarCacheEntry{QStringLiteral("old-avatar"), {}});
        QTest::mouseClick(w.item(kNewest), Qt::LeftButton);

        QTest::mouseClick(w.screen->appBar()->chatActionsButton(), Qt::LeftButton);
        QTRY_VERIFY(w.screen->chatActionsMenu()->isVisible());
        HomeWindow::clickItem(w.screen->chatActionsMenu(), "editChatItem");
        QVERIFY(!w.screen->chatActionsMenu()->isVisible());
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("edit-") + kNewest);
        w.navigator()->popWith(result);

        QTRY_COMPARE(w.shownNames(), names);
        QCOMPARE(w.home()->selectedChatUuid.has_value(), stillSelected);
        QCOMPARE(w.screen->chatPane() != nullptr, stillSelected);
        QCOMPARE(w.home()->chatAvatarCache.contains(kNewest), !result.isValid());
        if (result.typeId() == QMetaType::QVariantMap) {
            const ChatRow& row = w.home()->chatList.first();
            QCOMPARE(row.name, QStringLiteral("zed"));
            QCOMPARE(row.chatAvatarUuid, QStringLiteral("new-avatar"));
            // Keys missing from the edit become empty.
            QCOMPARE(row.avatarUuid, QString());
            QVERIFY(!row.localChatAvatar);
            QCOMPARE(w.screen->appBar()->chatName()->text(), QStringLiteral("Renamed"));
        }
    }

    void chatAddedFromAPageShowsAtTopWithoutPreview() {
        const QString added = QStringLiteral("0190a000-0000-7000-8000-000000000009");
        HomeWindow w;
        w.connect();
        w.logic()->pages.createChat = [](const QString& token) {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("create-") + token);
            return page;
        };
        QTest::mouseClick(w.screen->appBar()->addChatButton(), Qt::LeftButton);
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
        QVERIFY(w.item(added)->previewText()->isHidden());

        // A message of that chat brings its preview line and keeps it on top.
        MessageRecord message;
        message.kind = QStringLiteral("video");
        message.name = QStringLiteral("Me");
        message.createdAt = 4000;
        w.logic()->chatPaneArgs(w.home()->chatList.first()).onChatMessage(message);
        QCOMPARE(w.item(added)->previewText()->text(), QStringLiteral("Me: video"));
    }

    void newestMessageMovesItsChatToTheTop() {
        HomeWindow w;
        const ChatPaneArgs garden = w.logic()->chatPaneArgs(w.home()->chatList.last());
        MessageRecord message;
        message.kind = QStringLiteral("markdown");
        message.text = QStringLiteral("**bold** news");
        message.name = QStringLiteral("Bob");
        message.createdAt = 5000;
        garden.onChatMessage(message);
        QCOMPARE(w.shownNames().first(), QStringLiteral("Garden club"));
        QCOMPARE(w.item(kOld)->previewText()->text(), QStringLiteral("Bob: **bold** news"));
        QCOMPARE(w.item(kOld)->timeLabel()->text(), formatMessageTime(5000, false));

        // After the chat is deleted from its pane, a late message does not bring it back.
        garden.onChatDeleted();
        garden.onChatMessage(message);
        QCOMPARE(w.shownNames(), (QStringList{QStringLiteral("Photos"), QStringLiteral("Empty room")}));
    }

    void settingsPageRereadsTheFlagsAndClearsTheSelection() {
        HomeWindow w;
        w.connect();
        w.home()->markdownEnabled = false;
        w.home()->originalImageEnabled = true;
        w.logic()->pages.settings = [] {
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("settings"));
            return page;
        };
        QTest::mouseClick(w.item(kMiddle), Qt::LeftButton);
        QTest::mouseClick(w.screen->appBar()->drawerButton(), Qt::LeftButton);
        QVERIFY(w.screen->drawer()->isOpen());
        QTest::mouseClick(w.screen->drawer()->settingsRow(), Qt::LeftButton);
        QTRY_COMPARE(w.navigator()->top()->objectName(), QStringLiteral("settings"));

        await(putSetting(QStringLiteral("markdown"), QStringLiteral("true")));
        await(putSetting(QStringLiteral("original_image"), QStringLiteral("TRUE")));
        w.navigator()->popWith();
        QTRY_VERIFY(w.home()->markdownEnabled);
        QVERIFY(!w.home()->originalImageEnabled);
        QVERIFY(!w.home()->localNotificationEnabled);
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
        HomeWindow w(signedIn);
        w.connect();
        QList<QUrl> opened;
        w.logic()->services.openUrl = [&](const QUrl& url) { opened << url; };
        QTest::mouseClick(w.screen->appBar()->drawerButton(), Qt::LeftButton);
        HomeDrawer* drawer = w.screen->drawer();
        QCOMPARE(drawer->emailText()->isVisible(), signedIn);
        QCOMPARE(drawer->websiteButton()->isVisible(), signedIn);
        QCOMPARE(drawer->settingsRow()->text(), QStringLiteral("Settings"));
        QCOMPARE(drawer->chatsRow()->text(), QStringLiteral("Chats"));
        QCOMPARE(drawer->aboutRow()->text(), QStringLiteral("About"));
        if (!signedIn)
            return;
        QCOMPARE(drawer->emailText()->text(), QStringLiteral("reader@example.com"));
        QTest::mouseClick(drawer->websiteButton(), Qt::LeftButton);
        QCOMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.vesk.test/vesk.html?Token=00ff"))});
        // A tap beside the panel closes the drawer.
        QTest::mouseClick(drawer, Qt::LeftButton, {}, QPoint(drawer->width() - 10, 300));
        QVERIFY(!drawer->isOpen());
    }

    void screenshotsOfBothThemes_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << QStringLiteral("light");
        QTest::newRow("dark") << QStringLiteral("dark");
    }

    void screenshotsOfBothThemes() {
        QFETCH(QString, theme);
        qputenv("VESK_THEME", theme.toUtf8());
        HomeWindow w;
        QVERIFY(QDir().mkpath(artifactsDir()));
        const QString splashFile = QDir(artifactsDir()).filePath(QStringLiteral("splash-%1.png").arg(theme));
        QVERIFY(w.root->grab().save(splashFile));

        // Times of today, of this week and of long ago, as a user sees them.
        const qint64 now = nowSeconds();
        const QList<qint64> ages{60, 3 * 86400, 400 * 86400};
        for (qsizetype i = 0; i < w.home()->chatList.size(); ++i)
            w.home()->chatList[i].updatedAt = now - ages.at(i);
        w.connect();
        w.logic()->services.chatAvatar = [](ChatRow chat) -> QCoro::Task<std::optional<LocalCopy>> {
            if (chat.chatUuid == kNewest)
                co_return LocalCopy{QString(), pngOf(QColor(0x4C, 0xAF, 0x50))};
            co_return std::nullopt;
        };
        w.home()->stateUpdated();
        QTest::mouseClick(w.item(kOld), Qt::LeftButton);
        QTRY_VERIFY(w.item(kNewest)->avatar()->showsImage());
        // Let the layouts take the new texts in before the picture.
        QTest::qWait(50);
        const QString homeFile = QDir(artifactsDir()).filePath(QStringLiteral("home-%1.png").arg(theme));
        const QImage shot = w.root->grab().toImage();
        QVERIFY(shot.save(homeFile));
        // The bar is dark in both themes; the body follows the theme.
        QVERIFY(qGray(shot.pixel(500, 5)) < 60);
        const int body = qGray(shot.pixel(600, 400));
        QVERIFY(theme == u"light" ? body > 200 : body < 80);

        QTest::mouseClick(w.screen->appBar()->drawerButton(), Qt::LeftButton);
        QVERIFY(
            w.root->grab().save(QDir(artifactsDir()).filePath(QStringLiteral("drawer-%1.png").arg(theme))));
        qputenv("VESK_THEME", "light");
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
