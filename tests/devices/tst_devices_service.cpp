// Chats moving between two devices of one account on the local chat service: a chat added from the
// other device's line, backups and restores, leaving the chats that are not on a device, signing
// out.
#include "sync/service_fixtures.h"

#include "app/session_end.h"
#include "chats/chat_texts.h"
#include "home/chat_list_model.h"
#include "messages/message_tables.h"
#include "screens/account/sign_out_screen.h"
#include "screens/devices/add_chat_screen.h"
#include "screens/devices/chats_backup_screen.h"
#include "store/app_data_dir.h"
#include "store/migrations.h"
#include "transfer/sealed_transfer.h"
#include "ui/navigator.h"

#include <qcorotimer.h>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::SocketClient;

namespace {

// Gives the 36-character form without braces. The tests also use it as a chat key, both for new
// chats and for a key that must not open an avatar.
QString uuidText() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Random content makes it practically impossible for a wrong file, or blocks put together in the
// wrong order, to compare equal to the expected avatar.
QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// A file that cannot be opened gives a marker instead of an empty array, so the comparison fails
// with a readable reason.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A chat made on device A, as its owner holds it there.
struct MadeChat {
    // Read back from the database after the insert, so it holds what was stored and not what was
    // passed in.
    ChatRow row;
    // The avatars before sealing. Files on the receiving device are compared with these bytes.
    QByteArray chatAvatar;
    QByteArray ownAvatar;
    QStringList messageUuids;
};

// One device: its own database and data folder.
class Device {
public:
    // TempStore owns the database, but setAppDatabase() takes a shared pointer, so the deleter
    // does nothing. The pointer therefore does not keep the database alive: another device must be
    // put in use before this one is destroyed.
    Device() : db_(&store_.db(), [](Database*) {}) {}
    // The app has one current database for the whole process. Functions such as findChat() and
    // getSetting() read whichever device was put in use last, so the order of use() calls decides
    // what a test looks at.
    void use() { setAppDatabase(db_); }
    QString dataDir() const { return store_.path(); }
    // Asks this device's own store, whichever device is in use.
    qint64 count(const QString& sql, QVariantList args = {}) { return store_.count(sql, std::move(args)); }
    // Leaves this device in use afterwards. A caller that was working on another device has to
    // switch back.
    QList<ChatRow> chats() {
        use();
        return await(loadChatList());
    }

private:
    // Declared before db_, which is built from it, and for the same reason destroyed after it.
    TempStore store_;
    std::shared_ptr<Database> db_;
};

// An add-chat page on a navigator in the window, as the home screen pushes it.
class AddPage {
public:
    AddPage(QWidget& window, const QString& token, const QString& text, const QString& dataDir)
        : window_(window), navigator_(new Navigator(&window)) {
        navigator_->addWidget(new QWidget);
        screen_ = new AddChatScreen(token, text);
        screen_->state()->dataDir = dataDir;
        // The coroutine gets its pointers as parameters because these are copied into its frame,
        // while captures would die with the temporary lambda at the end of this statement. It
        // starts at once, stays suspended until the page is popped, and then writes the result
        // into this object, which must therefore stay where it is.
        [](Navigator* navigator, QWidget* page, QString* out) -> QCoro::Task<void> {
            const QVariant result = co_await navigator->push(page);
            *out = result.toString();
        }(navigator_, screen_, &result_);
        navigator_->resize(window.size());
        navigator_->show();
    }
    // The window is shared by all the tests, so the navigator and its pages are removed here and
    // do not pile up in it.
    ~AddPage() { delete navigator_; }

    // Presses "Add"; the ChatUUID the page popped with, or "" when it showed a failure.
    QString press() {
        // Dialogs from an earlier press may still be open, so only an increase over this count
        // ends the wait.
        const qsizetype dialogs = dialogTexts(window_).size();
        screen_->findChild<QPushButton*>(QStringLiteral("addChatButton"))->click();
        (void)QTest::qWaitFor([&] { return !result_.isEmpty() || dialogTexts(window_).size() > dialogs; },
                              30000);
        // Also empty when the 30 seconds run out, so callers look at the dialogs to see what
        // happened.
        return result_;
    }
    AddChatScreen* screen() const { return screen_; }

private:
    QWidget& window_;
    Navigator* navigator_;
    // Becomes null when the page is deleted, so screen() also tells whether the page is still
    // there.
    QPointer<AddChatScreen> screen_;
    QString result_;
};

} // namespace

class TestDevicesService : public QObject {
    Q_OBJECT
private slots:
    // The server has to run before the sign-ins. A failed check here makes QTest skip every test
    // in the class.
    void initTestCase() {
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        useService(server_);
        // Two devices of one account: each signed in on its own.
        tokenA_ = server_.signIn(QStringLiteral("alice@example.org"));
        // Same address, different token: the server sees one account, and each token stands for
        // one of its devices.
        tokenB_ = server_.signIn(QStringLiteral("alice@example.org"));
        QVERIFY(!tokenA_.isEmpty() && !tokenB_.isEmpty());
        deviceA_ = std::make_unique<Device>();
        window_.resize(900, 700);
        window_.show();
    }

    // QTest calls this after each row, also after a failed one. The window is shared, and a dialog
    // left open would be counted by the next row.
    void cleanup() { closeDialogs(window_); }

    void addedChatBringsAvatarsAndPages_data() {
        QTest::addColumn<bool>("upperCaseChat");
        QTest::newRow("line as written") << false;
        QTest::newRow("upper-case ChatUUID") << true;
    }

    void addedChatBringsAvatarsAndPages() {
        QFETCH(bool, upperCaseChat);
        // The three messages are sent before the second device exists, so it can get them only
        // from the server's history.
        const MadeChat made = makeChat(QStringLiteral("Family"), QStringLiteral("Mum"), 3);
        QStringList parts = writeChatInfoLine(made.row).split(u':');
        if (upperCaseChat)
            parts[0] = parts[0].toUpper();

        Device deviceB;
        // makeChat() left device A in use, so the switch to B has to come after it.
        deviceB.use();
        // The space and the line break around the text stand for a careless paste. The page must
        // ignore them.
        AddPage page(window_, tokenB_, QStringLiteral(" ") + parts.join(u':') + QStringLiteral("\n"),
                     deviceB.dataDir());
        const QString added = page.press();
        QCOMPARE(dialogTexts(window_), QStringList());
        // Compared with the UUID as the server gave it, so the upper-case row checks that the page
        // brings it to that form before storing it.
        QCOMPARE(added, made.row.chatUuid);

        const std::optional<ChatRow> stored = await(findChat(made.row.chatUuid));
        QVERIFY(stored);
        QCOMPARE(stored->userUuid, made.row.userUuid);
        QCOMPARE(stored->key, made.row.key);
        QCOMPARE(stored->chatName, QStringLiteral("Family"));
        QCOMPARE(stored->name, QStringLiteral("Mum"));
        // The avatars lie in the data folder opened, under their own UUIDs, although the server
        // holds them sealed.
        QCOMPARE(fileBytes(QDir(deviceB.dataDir()).filePath(made.row.chatAvatarUuid)), made.chatAvatar);
        QCOMPARE(fileBytes(QDir(deviceB.dataDir()).filePath(made.row.avatarUuid)), made.ownAvatar);
        // Each chat has its own message table, named from its UUID. Exactly one row for each
        // message means that none was lost and none was stored twice.
        const QString table = messageTableName(made.row.chatUuid);
        for (const QString& uuid : made.messageUuids)
            QCOMPARE(
                deviceB.count(QStringLiteral("select count(*) from \"%1\" where MessageUUID=?").arg(table),
                              sqlArgs(uuid)),
                qint64(1));
        QCOMPARE(await(getSetting(QStringLiteral("last_joined_chat_uuid"))),
                 std::optional<QString>(made.row.chatUuid));

        // The same line again: the chat is here already, and stays as it was; the page stays open
        // with the line in its field.
        AddPage second(window_, tokenB_, parts.join(u':'), deviceB.dataDir());
        // Empty because the insert failed. The dialog must carry SQLite's own complaint about the
        // UNIQUE constraint.
        QVERIFY(second.press().isEmpty());
        const QStringList shown = dialogTexts(window_);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().contains(QStringLiteral("UNIQUE")), qPrintable(shown.first()));
        QVERIFY(second.screen());
        QCOMPARE(second.screen()->findChild<QLineEdit*>(QStringLiteral("addChatField"))->text(),
                 parts.join(u':'));
        QCOMPARE(await(findChat(made.row.chatUuid))->key, made.row.key);
        // Device B ends with this slot and its shared pointer would not keep the database alive,
        // so the app goes back to device A first.
        deviceA_->use();
    }

    // A line whose avatars cannot be had fails with the failure's own text, and nothing is stored.
    void refusedAvatarStoresNothing_data() {
        QTest::addColumn<bool>("wrongKey");
        QTest::addColumn<qsizetype>("ownAvatarSize");
        QTest::addColumn<QString>("shown");
        // Only the key in the line is replaced. The server still holds avatars sealed under the
        // first key, so they download but cannot be opened.
        QTest::newRow("Key that does not open them") << true << qsizetype(1000) << "does not authenticate";
        // One byte over kMemoryDownloadLimit, the smallest excess there is. The chat avatar stays
        // at its usual 70000 bytes, so the member's own avatar is what gets refused.
        QTest::newRow("avatar over the memory limit")
            << false << qsizetype(kMemoryDownloadLimit + 1) << "larger than the 8 MiB";
    }

    void refusedAvatarStoresNothing() {
        QFETCH(bool, wrongKey);
        QFETCH(qsizetype, ownAvatarSize);
        QFETCH(QString, shown);
        MadeChat made = makeChat(QStringLiteral("Work"), QStringLiteral("Me"), 0, nullptr, ownAvatarSize);
        if (wrongKey)
            made.row.key = uuidText();
        Device deviceB;
        deviceB.use();
        AddPage page(window_, tokenB_, writeChatInfoLine(made.row), deviceB.dataDir());
        QVERIFY(page.press().isEmpty());
        const QStringList texts = dialogTexts(window_);
        QCOMPARE(texts.size(), 1);
        QVERIFY2(texts.first().contains(shown), qPrintable(texts.first()));
        QCOMPARE(deviceB.count(QStringLiteral("select count(*) from Chat")), qint64(0));
        // Neither a row nor the avatar's file may remain, so the same line can be tried again with
        // nothing in its way.
        QVERIFY(!QFile::exists(QDir(deviceB.dataDir()).filePath(made.row.avatarUuid)));
        deviceA_->use();
    }

    void backupTextOfTwoChats() {
        Device device;
        const MadeChat older = makeChat(QStringLiteral("Older"), QStringLiteral("Me"), 1, &device);
        // The backup lists the chat updated last first. More than a second has to pass, or both
        // chats could carry the same time and their order would be open.
        QTest::qWait(1100); // UpdatedAt counts whole seconds
        // The quotes and the line break need escaping in JSON. The Chinese name does not, and the
        // expected text below contains it unchanged.
        const MadeChat newer =
            makeChat(QStringLiteral("Two\nlines \"quoted\""), QStringLiteral("我"), 1, &device);
        ChatsBackupScreen screen(tokenA_);
        const QString text = loadBackup(screen);
        // Built by hand and not with encodeChatsBackup(), so that the layout and the escaping are
        // pinned from outside. Both arguments go into one arg() call, which fills the places in
        // one pass and does not read a "%2" inside the first value as a place.
        const QString expected = QStringLiteral("[\n    \"%1\",\n    \"%2\"\n]")
                                     .arg(writeChatInfoLine(newer.row)
                                              .replace(QStringLiteral("\""), QStringLiteral("\\\""))
                                              .replace(QStringLiteral("\n"), QStringLiteral("\\n")),
                                          writeChatInfoLine(older.row));
        QCOMPARE(text, expected);
        QCOMPARE(screen.findChild<QPlainTextEdit*>(QStringLiteral("backupField"))->toPlainText(), expected);

        Device empty;
        empty.use();
        ChatsBackupScreen emptyScreen(tokenA_);
        // A device without chats still gives a valid backup text, which can be restored like any
        // other.
        QCOMPARE(loadBackup(emptyScreen), QStringLiteral("[]"));
        deviceA_->use();
    }

    void restoreOnFreshDeviceBringsEveryChat() {
        Device source;
        QList<MadeChat> made;
        // The chats get 0, 1 and 2 messages, so one with an empty history is restored along with
        // the others.
        for (int i = 0; i < 3; ++i)
            made.append(
                makeChat(QStringLiteral("Chat %1").arg(i), QStringLiteral("Me %1").arg(i), i, &source));
        const QString backup = encodeChatsBackup(source.chats());

        Device fresh;
        QCOMPARE(restore(fresh, backup), QString());
        // chats() also puts the fresh device in use, so findChat() in the loop below reads from it
        // and not from the source.
        QCOMPARE(fresh.chats().size(), 3);
        for (const MadeChat& chat : made) {
            const std::optional<ChatRow> stored = await(findChat(chat.row.chatUuid));
            QVERIFY(stored);
            QCOMPARE(stored->chatName, chat.row.chatName);
            QCOMPARE(fileBytes(QDir(fresh.dataDir()).filePath(chat.row.chatAvatarUuid)), chat.chatAvatar);
            QCOMPARE(fileBytes(QDir(fresh.dataDir()).filePath(chat.row.avatarUuid)), chat.ownAvatar);
        }
        // The setting ends on the backup's last chat.
        const QString last = source.chats().last().chatUuid;
        // Needed again, since source.chats() just above put the source in use.
        fresh.use();
        QCOMPARE(await(getSetting(QStringLiteral("last_joined_chat_uuid"))), std::optional<QString>(last));
        deviceA_->use();
    }

    // Going back while a restore runs drops what it would show, not the chats it stores.
    void restoreGoesOnWhenThePageCloses() {
        Device source;
        const MadeChat made = makeChat(QStringLiteral("Away"), {}, 1, &source);
        Device fresh;
        fresh.use();
        Navigator navigator(&window_);
        navigator.addWidget(new QWidget);
        auto* screen = new ChatsBackupScreen(tokenB_);
        screen->state()->dataDir = fresh.dataDir();
        navigator.push(screen);
        navigator.show();
        screen->findChild<QPlainTextEdit*>(QStringLiteral("restoreField"))
            ->setPlainText(encodeChatsBackup(source.chats()));
        // Encoding the backup called source.chats(), which put the source in use. Without this
        // switch the restore would write into the database the chats came from.
        fresh.use();
        screen->findChild<QPushButton*>(QStringLiteral("restoreButton"))->click();
        // Pops the page straight after the click, while the restore still waits for the server, so
        // the rest of its work runs without a page.
        QVERIFY(navigator.maybePop());
        QTRY_VERIFY_WITH_TIMEOUT(fresh.count(QStringLiteral("select count(*) from Chat")) == 1, 20000);
        // Gives a late dialog, or anything else that still reaches for the closed page, time to
        // show up before the checks.
        QTest::qWait(200);
        QCOMPARE(await(findChat(made.row.chatUuid))->chatName, QStringLiteral("Away"));
        QCOMPARE(dialogTexts(window_), QStringList());
        deviceA_->use();
    }

    void restoreWithOneBadElementStoresNothing_data() {
        // Picks the branch in the test that builds the backup. The row names serve only for the
        // report.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("shown"); // the dialog's text, or a part of it after "~"
        QTest::newRow("fifth element invalid") << "fifth invalid"
                                               << "Information invalid";
        QTest::newRow("element not a text") << "number"
                                            << "~string";
        QTest::newRow("chat already here") << "already here"
                                           << "~UNIQUE";
        QTest::newRow("same chat twice") << "twice"
                                         << "~UNIQUE";
        // The line itself is well formed. The refusal has to come from the server, because the
        // account no longer belongs to the chat.
        QTest::newRow("chat left") << "left"
                                   << "~member";
        QTest::newRow("not an array") << "object"
                                      << "Information invalid";
        // The parser's own text, whatever the line's first characters make of it.
        QTest::newRow("a bare line") << "bare line"
                                     << "~[json.exception.";
        QTest::newRow("empty") << "empty"
                               << "You forgot information";
    }

    void restoreWithOneBadElementStoresNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, shown);
        // Holds four good chats. In the rows that add a bad element it comes after them, so a
        // restore that stored chats one by one would leave some behind.
        Device source;
        QStringList lines;
        for (int i = 0; i < 4; ++i)
            lines.append(writeChatInfoLine(makeChat(QStringLiteral("R%1").arg(i), {}, 0, &source).row));
        QString backup;
        const auto array = [](const QStringList& elements) {
            QJsonArray json;
            for (const QString& element : elements)
                json.append(element);
            return QString::fromUtf8(QJsonDocument(json).toJson());
        };
        Device target;
        if (kind == u"fifth invalid") {
            // section() with 0 to 4 keeps five of the line's six parts, so the fifth element is a
            // text but not a whole line.
            backup = array(lines + QStringList{lines.first().section(u':', 0, 4)});
        } else if (kind == u"number") {
            // Puts the number 7 before the closing bracket. The lines contain no bracket of their
            // own, so this is the only place replaced.
            backup = array(lines).replace(QStringLiteral("]"), QStringLiteral(", 7]"));
        } else if (kind == u"already here") {
            target.use();
            // Adds the third chat through the page first, so the target starts with one chat and
            // the clash comes in the middle of the backup.
            AddPage page(window_, tokenB_, lines[2], target.dataDir());
            QVERIFY(!page.press().isEmpty());
            backup = array(lines);
        } else if (kind == u"twice") {
            backup = array(lines + QStringList{lines[1]});
        } else if (kind == u"left") {
            const MadeChat left = makeChat(QStringLiteral("Left"), {}, 0, &source);
            // The account leaves with device A's token, while the restore later uses B's.
            // Membership belongs to the account, so both are refused.
            verbObject(QStringLiteral("LeaveChat"), tokenA_,
                       {{QStringLiteral("ChatUUID"), left.row.chatUuid}});
            backup = array(lines + QStringList{writeChatInfoLine(left.row)});
        } else if (kind == u"object") {
            backup = QStringLiteral("{\"a\": \"%1\"}").arg(lines.first());
        } else if (kind == u"bare line") {
            backup = lines.first();
        } else {
            backup = QStringLiteral("  \n ");
        }
        // Building the chats left the source in use, so the target is chosen just before the
        // restore.
        target.use();
        // 1 in the "already here" row and 0 in the others, which is why the check below compares
        // with this number and not with zero.
        const qint64 before = target.count(QStringLiteral("select count(*) from Chat"));
        const QString failure = restore(target, backup);
        // The "~" marks texts that come from the parser, the database or the server. Of these only
        // a telling part is compared, without regard to case; the page's own texts must match in
        // full.
        if (shown.startsWith(u'~'))
            QVERIFY2(failure.contains(shown.mid(1), Qt::CaseInsensitive), qPrintable(failure));
        else
            QCOMPARE(failure, shown);
        QCOMPARE(target.count(QStringLiteral("select count(*) from Chat")), before);
        deviceA_->use();
    }

    // Runs after the others: it makes the account leave every chat that is not on this device.
    void leaveOtherChatsChangesCountsAndMembership() {
        Device device;
        const MadeChat kept = makeChat(QStringLiteral("Kept"), {}, 0, &device);
        // Holds the chats of the earlier tests as well, since they all belong to this one account.
        const QStringList before = await(fetchServerChatUuids(tokenA_));
        // Without at least one chat besides "Kept" there would be nothing to leave and the checks
        // below would prove nothing.
        QVERIFY(before.size() > 1);
        ChatsBackupScreen screen(tokenA_);
        loadBackup(screen);
        // All but the one chat stored on this device. With 10 chats on the server the page must
        // say 9.
        QCOMPARE(screen.state()->chatsNotOnDevice, int(before.size()) - 1);
        QCOMPARE(screen.state()->chatsLeftOnDevice, 0);
        auto* leave = screen.findChild<QPushButton*>(QStringLiteral("leaveOtherChatsButton"));
        // loadBackup() has hidden the page again, so isVisible() would be false. isVisibleTo()
        // asks whether the button would show if the page did.
        QVERIFY(leave->isVisibleTo(&screen));
        leave->click();
        QVERIFY(screen.state()->leaveBusy);
        QTRY_VERIFY_WITH_TIMEOUT(!screen.state()->leaveBusy, 20000);
        QCOMPARE(dialogTexts(window_), QStringList());
        QCOMPARE(screen.state()->chatsNotOnDevice, 0);
        QVERIFY(screen.findChild<QLabel*>(QStringLiteral("chatCounts"))
                    ->text()
                    .startsWith(QStringLiteral("Chats not on this device: 0.")));
        // Asked with the other device's token, which shows that the account itself has left and
        // not just one session.
        QCOMPARE(await(fetchServerChatUuids(tokenB_)), QStringList{kept.row.chatUuid});
        // Nothing changes on the device itself.
        QCOMPARE(device.chats().size(), 1);
        deviceA_->use();
    }

    void signOutStopsTheRunAndTheNextStartShowsSignIn() {
        QTemporaryDir home;
        // Qt takes the data folder from this variable on Linux, so the real database deletion
        // below works inside a temporary folder. It must be set before appDataDir() is first asked
        // here.
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
        const QString dataDir = await(appDataDir());
        // The order counts: the database must be open before the migrations can create its tables,
        // and the account row needs one of those tables.
        await(openDatabase());
        await(runMigrations(*appDatabase()));
        await(insertAuth(tokenB_, QStringLiteral("alice@example.org")));
        const QString db = QDir(dataDir).filePath(QStringLiteral("vesk.db"));
        // The -wal file shows that SQLite keeps a write-ahead log beside the database, so deleting
        // vesk.db alone would leave data on the disk.
        QVERIFY(QFile::exists(db) && QFile::exists(db + QStringLiteral("-wal")));

        Navigator navigator;
        navigator.resize(800, 600);
        auto* homeState = new HomeState(&navigator);
        homeState->setContext(&navigator);
        // Short, so that the 400 ms wait further down would cover several attempts to reconnect if
        // sign-out failed to stop them.
        homeState->setReconnectDelay(std::chrono::milliseconds(100));
        homeState->setAccount(AccountRow{tokenB_, QStringLiteral("alice@example.org"), QStringLiteral("b")});
        navigator.addWidget(new QWidget);
        navigator.show();
        // The node must really be connected first; otherwise its absence after sign-out would show
        // nothing.
        await(homeState->sync()->connectNode());
        QVERIFY(homeState->sync()->link() && homeState->sync()->link()->isConnected());

        // Unlike the tests that replace deleteDatabase, this page keeps its own, so the real files
        // are deleted.
        auto* screen = new SignOutScreen();
        navigator.push(screen);
        auto* button = screen->findChild<QPushButton*>(QStringLiteral("signOutButton"));
        QTest::keyClick(button, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(screen->state()->done, 20000);
        // The database and each side file SQLite may leave next to it must be gone. The suffix is
        // printed when one is not.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            QVERIFY2(!QFile::exists(db + QLatin1String(suffix)), suffix);
        // The node socket is gone and does not come back.
        QTest::qWait(400);
        QVERIFY(!homeState->sync()->link() || !homeState->sync()->link()->isConnected());
        // Checked again after the wait, because a task still running could have opened the
        // database and so created the file anew.
        QVERIFY(!QFile::exists(db));
        QVERIFY(!navigator.maybePop());
        QCOMPARE(navigator.top(), screen);
        QCOMPARE(dialogTexts(navigator), QStringList());

        // The next start finds no account and shows the sign-in screen.
        SessionEnd::instance().resetForTest();
        HomeState next;
        bool signInShown = false;
        // Replaces the sign-in page. It notes that it was asked for and then stays pending for an
        // hour, so the start goes no further during the test.
        next.setSignInPage([&signInShown]() -> QCoro::Task<void> {
            signInShown = true;
            co_await QCoro::sleepFor(std::chrono::hours(1));
        });
        next.initHomeScreen();
        QTRY_VERIFY_WITH_TIMEOUT(signInShown, 20000);
        // Left until the end because the second start looks up the data folder too.
        qunsetenv("XDG_DATA_HOME");
    }

private:
    // Creates a chat of the account with two sealed avatars and `messages` texts, and stores it on
    // `device` (device A unless given), which stays in use.
    MadeChat makeChat(const QString& chatName, const QString& name, int messages, Device* device = nullptr,
                      qsizetype ownAvatarSize = 600000) {
        Device* on = device ? device : deviceA_.get();
        // The account creates the chat with device A's token, whichever device the row is stored
        // on afterwards.
        const Identity identity = identityOf(verbObject(QStringLiteral("CreateChat"), tokenA_));
        MadeChat made;
        made.chatAvatar = randomBytes(70000);
        made.ownAvatar = randomBytes(ownAvatarSize); // by default over one sealed block
        const QString key = uuidText();
        // Seals under the same three values that go into the chat's line, so a device that has the
        // line can open both avatars.
        const FileSealing sealing{key, identity.chatUuid, identity.userUuid};
        const QString chatAvatarUuid =
            await(uploadSealedFile(UploadSource::fromBytes(made.chatAvatar), QStringLiteral("avatar"),
                                   identity.chatUuid, tokenA_, sealing));
        const QString avatarUuid =
            await(uploadSealedFile(UploadSource::fromBytes(made.ownAvatar), QStringLiteral("avatar"),
                                   identity.chatUuid, tokenA_, sealing));
        if (messages > 0) {
            SocketClient socket;
            if (socket.open(nodeSocketUrl(server_, tokenA_, QStringLiteral("device-a")),
                            server_.sslConfiguration())) {
                for (int i = 0; i < messages; ++i) {
                    MessageRecord record = memberText(identity, QStringLiteral("message %1").arg(i));
                    socket.send(sealedFrame(key, record));
                    // Waits until the server sends the message back before sending the next one,
                    // so the order is fixed and the server has handled each message. The loop also
                    // ends when next() has nothing more to give.
                    while (const std::optional<QString> text = socket.next())
                        if (text->contains(record.messageUuid))
                            break;
                    made.messageUuids.append(record.messageUuid);
                }
            }
        }
        // insertNewChat() and findChat() work on the database in use, so the choice is made here,
        // after the uploads. It stays in force when the method returns, and callers must switch if
        // they need another device.
        on->use();
        NewChat chat;
        chat.chatUuid = identity.chatUuid;
        chat.userUuid = identity.userUuid;
        chat.key = key;
        chat.chatName = chatName;
        chat.chatAvatarUuid = chatAvatarUuid;
        chat.localChatAvatar = chatAvatarUuid;
        chat.name = name;
        chat.avatarUuid = avatarUuid;
        chat.localAvatar = avatarUuid;
        await(insertNewChat(chat));
        made.row = *await(findChat(identity.chatUuid));
        return made;
    }

    // Puts the caller's page into the shared window, so that showing it starts the load and any
    // dialog appears where dialogTexts() looks. show() follows setParent() because a change of
    // parent hides a widget. At the end the page is taken out again, as it belongs to the caller.
    QString loadBackup(ChatsBackupScreen& screen) {
        screen.setParent(&window_);
        screen.show();
        // A timeout only warns and lists the open dialogs. The text is returned as it stands, and
        // the caller's comparison fails.
        if (!QTest::qWaitFor([&] { return !screen.state()->backupBusy; }, 20000))
            qWarning() << "the backup text was not ready:" << dialogTexts(window_);
        screen.hide();
        screen.setParent(nullptr);
        return screen.state()->backupText;
    }

    // Restores on the device; "" on success, else the dialog's text.
    QString restore(Device& device, const QString& backup) {
        device.use();
        // Runs the restore on the state alone, without a page. The state lives in this method, so
        // the task must finish inside the await below.
        ChatsBackupState state(tokenB_);
        // The state shows its errors in this window, and their text is read from there.
        state.context = &window_;
        state.dataDir = device.dataDir();
        state.restoreText = backup;
        bool restored = false;
        connect(&state, &ChatsBackupState::restored, &state, [&restored] { restored = true; });
        await(state.restoreChats(), 60000);
        if (restored)
            return QString();
        (void)QTest::qWaitFor([&] { return !dialogTexts(window_).isEmpty(); }, 1000);
        const QString text = dialogTexts(window_).join(u'\n');
        // Closed here so that a later check in the same test does not find this dialog again.
        closeDialogs(window_);
        return text;
    }

    // Members are destroyed in reverse order, so the server outlives the device and the window
    // declared after it.
    DevServerProcess server_;
    QString tokenA_;
    QString tokenB_;
    // Created in initTestCase() and kept for the whole run. It is the device the tests go back to
    // when their own devices end.
    std::unique_ptr<Device> deviceA_;
    QWidget window_;
};

// The test object has a QWidget as a member, so a QApplication must exist before the object is
// built; this macro creates them in that order.
QTEST_MAIN(TestDevicesService)
#include "tst_devices_service.moc"
