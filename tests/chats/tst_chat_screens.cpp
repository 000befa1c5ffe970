// The create, join and edit screens on the offscreen platform, against a local HTTPS server that
// plays the service: the order of the checks, the avatar picker, what the server hands back checked
// before it is stored, the edit's uploads and rows, the join's prefills, and the keyboard.
#include "api/test_https_server.h"
#include "chats_fixtures.h"

#include "chats/chat_texts.h"
#include "core/app_config.h"
#include "core/uuid.h"
#include "messages/message_tables.h"
#include "screens/chats/chat_pages.h"
#include "screens/chats/create_chat_screen.h"
#include "screens/chats/edit_chat_screen.h"
#include "screens/chats/join_chat_screen.h"
#include "store/queries.h"
#include "ui/navigator.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>

using namespace vesk;
using namespace vesk::test;

namespace {

// Drives the real form screens inside a Navigator while a scripted handler answers their requests
// and a fake dialog supplies the pictures. init() gives a test a fresh device, window and handler;
// the test then pushes a page, fills it through widgets or the form state, triggers an action and
// polls for dialogs, popped pages, rows and files. The handler reads the reply members when a
// request arrives, so a test sets them before it triggers the action. The server and the
// registered dialog outlive the single test, which is why init() clears what they recorded.
const QString kToken = QStringLiteral("account-token");

// Builds the body answered to CreateChat and JoinChat. The values go in as given, so a test can
// pass "../../vesk" as the ChatUUID and watch how the screens treat it.
QByteArray identityJson(const QString& chatUuid, const QString& userUuid) {
    QJsonObject object;
    object.insert(QStringLiteral("ChatUUID"), chatUuid);
    object.insert(QStringLiteral("UserUUID"), userUuid);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// Qt Test calls initTestCase() once, and init() and cleanup() around every test function and every
// data row, so each row of a data-driven test starts with an empty database. The functions above
// the slots are helpers and are not run as tests.
class TestChatScreens : public QObject {
    Q_OBJECT

    TestHttpsServer server_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<QWidget> window_;
    // Child of window_, so it is valid from init() until cleanup() resets the window.
    Navigator* navigator_ = nullptr;
    // Registered together with its own deleter, so the suite does not delete it. init() empties
    // the queues through this pointer, so a test that replaces the service has to assign it again.
    FakeFileDialog* dialog_ = nullptr;
    QTemporaryDir pictures_;
    // What the service hands out; tests change them.
    QString replyChatUuid_;
    QString replyUserUuid_;
    // Called once for each PUT. The default makes a new UUID per call, so two avatars uploaded by
    // one form get different names.
    std::function<HttpResponse()> uploadReply_;
    // Counts the PUT requests before their reply is chosen, so refused uploads count too.
    int uploaded_ = 0;

    // Writes into a folder shared by the whole suite: a second call with the same name overwrites
    // the first picture.
    QString picture(const char* name, QColor color = Qt::magenta) {
        return writeImage(pictures_.path(), QString::fromLatin1(name), color);
    }

    // Searches the whole subtree by type and object name. A miss ends the run through qFatal
    // instead of returning null, so callers may use the result at once.
    template <typename T> T* child(QWidget* screen, const char* name) {
        T* found = screen->findChild<T*>(QString::fromLatin1(name));
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }

    // Pushes the page; the returned flag turns true once the page has popped, the result beside it.
    struct Pushed {
        bool popped = false;
        QVariant result;
    };
    // Starts the push without waiting for it, because the awaited call ends when the page pops and
    // the test must act before that. The shared Pushed keeps the flag and the result alive for
    // whichever of the test and the coroutine ends last.
    std::shared_ptr<Pushed> push(QWidget* page) {
        auto pushed = std::make_shared<Pushed>();
        // The lambda takes its inputs as parameters and captures nothing: a coroutine keeps its
        // parameters in its own frame, while captures would be gone with the lambda when push()
        // returns.
        auto run = [](Navigator* on, QWidget* shown, std::shared_ptr<Pushed> into) -> QCoro::Task<void> {
            // The result is written before the flag, so a test that has seen popped turn true can
            // read it.
            into->result = co_await on->push(shown);
            into->popped = true;
        };
        run(navigator_, page, pushed);
        // One turn of the event loop, so that events queued by the push are handled before the
        // test touches the page.
        QTest::qWait(0);
        return pushed;
    }

    // A stored chat with both avatar files in the data directory.
    ChatRow storeChat(bool withAvatarRow = true, bool withLocalChatAvatar = true) {
        NewChat chat;
        chat.chatUuid = newUuidV4();
        chat.userUuid = newUuidV4();
        chat.key = newUuidV4();
        chat.chatName = QStringLiteral("Stored");
        chat.chatAvatarUuid = newUuidV4();
        // Without the local avatar the chat still names a ChatAvatarUUID, but no file is written
        // and LocalChatAvatar stays unset: a chat whose picture is not on this device.
        if (withLocalChatAvatar) {
            chat.localChatAvatar = chat.chatAvatarUuid;
            QFile::copy(picture("stored-chat.png", Qt::cyan),
                        QDir(device_->dataDir()).filePath(chat.chatAvatarUuid));
        }
        chat.name = QStringLiteral("Me");
        chat.avatarUuid = newUuidV4();
        chat.localAvatar = chat.avatarUuid;
        // Files in the data directory are named by the bare UUID, without an extension.
        // QFile::copy refuses an existing target, which a new UUID for each chat avoids.
        QFile::copy(picture("stored-own.png", Qt::gray), QDir(device_->dataDir()).filePath(chat.avatarUuid));
        await(insertNewChat(chat));
        // Removes the row after the insert, so the chat still carries its AvatarUUID and the file
        // still exists, but nothing in Avatar links the two.
        if (!withAvatarRow)
            await(device_->db().execute(QStringLiteral("delete from Avatar where ChatUUID=?"),
                                        {chat.chatUuid}));
        // Read back from the database, so later comparisons start from what the store returns and
        // not from the values put in.
        return *await(findChat(chat.chatUuid));
    }

    // Looks the row up by member and not by AvatarUUID, so the same call finds it before and after
    // an edit gives it a new picture. An empty row stands for no match.
    SqlRow avatarRowOf(const ChatRow& chat) {
        const SqlRows rows =
            device_->rows(QStringLiteral("select * from Avatar where ChatUUID=? and UserUUID=?"),
                          {chat.chatUuid, chat.userUuid});
        return rows.isEmpty() ? SqlRow() : rows.first();
    }

    int requestsTo(const QByteArray& path) const {
        int n = 0;
        for (const HttpRequest& request : server_.requests)
            n += request.path() == path ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(server_.start(&error), qPrintable(error));
        AppConfig config;
        // All three hosts are the one local server, so a single handler sees the API calls and the
        // file transfers, and server_.requests.size() covers them together.
        config.apiHost = server_.host();
        config.uploadHost = server_.host();
        config.fileHost = server_.host();
        config.caFile = server_.caPath();
        setAppConfig(config);
        dialog_ = FakeFileDialog::install();
    }

    void init() {
        // The new device is built, and makes itself current, before the assignment destroys the
        // previous one. The application database therefore already points at the new store when
        // the old folder is removed.
        device_ = std::make_unique<Device>();
        server_.requests.clear();
        replyChatUuid_ = newUuidV4();
        replyUserUuid_ = newUuidV4();
        uploaded_ = 0;
        uploadReply_ = [] { return HttpResponse{200, newUuidV4().toUtf8()}; };
        // PUT is tested first, so an upload is recognised by its method whatever its path. The
        // other requests are told apart by path, and an unexpected one gets a 404 that the tests
        // would notice as an error.
        server_.handler = [this](const HttpRequest& request) {
            if (request.method == "PUT") {
                ++uploaded_;
                return uploadReply_();
            }
            if (request.path() == "/qo/http/CreateChat")
                return HttpResponse{200, identityJson(replyChatUuid_, replyUserUuid_), "application/json"};
            if (request.path() == "/qo/http/JoinChat")
                return HttpResponse{200, identityJson(replyChatUuid_, replyUserUuid_), "application/json"};
            // Empty pages: a join that asks for the chat's messages receives a well-formed reply
            // with nothing to store.
            if (request.path() == "/qo/http/FirstLastPageMessages")
                return HttpResponse{200, "{\"First\":[],\"Last\":[]}", "application/json"};
            if (request.path() == "/qo/http/LeaveChat")
                return HttpResponse{200, "OK"};
            return HttpResponse{404, "unknown"};
        };
        dialog_->answers.clear();
        dialog_->kinds.clear();
        window_ = std::make_unique<QWidget>();
        window_->resize(640, 900);
        auto* layout = new QVBoxLayout(window_.get());
        navigator_ = new Navigator(window_.get());
        layout->addWidget(navigator_);
        // The bottom page, which a pushed page returns to. With it alone the depth is 1, the value
        // the Escape check waits for.
        navigator_->addWidget(new QWidget());
        window_->show();
    }

    void cleanup() {
        // Destroys the pages while the device, the server and the dialog still exist, then gives
        // pending events one turn before the next test replaces the device.
        window_.reset();
        QTest::qWait(0);
    }

    // Two screens side by side show that the key is made per screen and is not a shared constant.
    void createScreenProposesANewKeyThatCannotChange() {
        auto* first = new CreateChatScreen(kToken);
        auto* second = new CreateChatScreen(kToken);
        for (CreateChatScreen* screen : {first, second}) {
            const QString key = child<QLineEdit>(screen, "keyField")->text();
            QVERIFY(isUuidText(key));
            // Index 14 is the version digit: 8 digits, a hyphen at 8, 4 digits at 9 to 12, a
            // hyphen at 13, then the third group. A random UUID has 4 there.
            QCOMPARE(key.at(14), QChar(u'4'));
            QCOMPARE(key, key.toLower());
            QVERIFY(!child<QLineEdit>(screen, "keyField")->isEnabled());
        }
        QVERIFY(child<QLineEdit>(first, "keyField")->text() != child<QLineEdit>(second, "keyField")->text());
        // This screen was never pushed, so no parent would delete it.
        delete second;
        push(first);
        QTest::mouseClick(child<QPushButton>(first, "createButton"), Qt::LeftButton);
        QTRY_COMPARE(dialogTexts(*window_), QStringList{QStringLiteral("You forgot Chat Name")});
        // A refused form must be usable again, so busy has to be false once the message is up.
        QVERIFY(!first->state()->busy);
    }

    // The rows pin the order of the checks: Chat and Key on the join screen, then chat name, chat
    // avatar, name and own avatar. Most rows leave later fields wrong as well, so the expected
    // text proves which check comes first. "create: no chat avatar", for instance, has no own
    // avatar either.
    void formsNameTheFirstMissingField_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("chinese");
        QTest::addColumn<QString>("chatAndKey");
        QTest::addColumn<QString>("chatName");
        QTest::addColumn<bool>("chatAvatar");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        const QString chat = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        const QString key = QStringLiteral("0190f3a1-7b2c-7d3e-8f40-a1b2c3d4e5f6");
        const QString invitation = chat + u':' + key;
        QTest::newRow("create: nothing") << "create" << false << ""
                                         << "" << false << ""
                                         << "You forgot Chat Name";
        // A name of spaces counts as missing, because the text is trimmed before it is checked.
        QTest::newRow("create: spaces only") << "create" << false << ""
                                             << "   " << false << "x"
                                             << "You forgot Chat Name";
        QTest::newRow("create: no chat avatar") << "create" << false << ""
                                                << "Team" << false << "x"
                                                << "You forgot Chat Avatar";
        QTest::newRow("create: name of spaces") << "create" << false << ""
                                                << "Team" << true << "  "
                                                << "You forgot Name";
        QTest::newRow("create: no own avatar") << "create" << false << ""
                                               << "Team" << true << "Me"
                                               << "You forgot Avatar";
        QTest::newRow("create: chinese") << "create" << true << ""
                                         << "" << false << ""
                                         << "你忘记了 Chat 名称";
        // White space alone is reported as forgotten, not as invalid, although the other text
        // fields and the chat avatar are filled.
        QTest::newRow("join: nothing") << "join" << false << " \n"
                                       << "Team" << true << "Me"
                                       << "You forgot Chat and Key";
        QTest::newRow("join: no colon") << "join" << false << chat << "Team" << true << "Me"
                                        << "Chat and Key invalid";
        // The trailing colon yields a third, empty part. Two valid UUIDs in front of it are not
        // enough: there must be exactly two parts.
        QTest::newRow("join: three parts") << "join" << false << invitation + u':' << "" << false << ""
                                           << "Chat and Key invalid";
        // Trimming reaches the ends of the whole text only, so a space next to the colon stays in
        // the chat part and makes it invalid.
        QTest::newRow("join: space by the colon")
            << "join" << false << chat + QStringLiteral(" :") + key << "" << false << ""
            << "Chat and Key invalid";
        // Differs from the valid chat in one digit: the fourth group starts with c instead of a.
        // That digit holds the UUID variant and has to be 8, 9, a or b.
        QTest::newRow("join: bad chat")
            << "join" << false << QStringLiteral("0f8fad5b-d9cb-469f-c165-70867728950e:") + key << "" << false
            << ""
            << "Chat and Key invalid";
        QTest::newRow("join: chinese invalid") << "join" << true << QStringLiteral("a:b") << "" << false << ""
                                               << "Chat and Key 格式错误";
        // The invitation is accepted here despite its upper case and outer white space. The proof
        // is that the message names the next check, the empty chat name.
        QTest::newRow("join: trimmed, upper case")
            << "join" << false << QStringLiteral("\n ") + invitation.toUpper() + u' ' << "" << false << ""
            << "You forgot Chat Name";
        QTest::newRow("join: no own avatar") << "join" << false << invitation << "Team" << true << "Me"
                                             << "You forgot Avatar";
    }
    void formsNameTheFirstMissingField() {
        QFETCH(QString, screen);
        QFETCH(bool, chinese);
        QFETCH(QString, chatAndKey);
        QFETCH(QString, chatName);
        QFETCH(bool, chatAvatar);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QWidget* page = screen == u"create" ? static_cast<QWidget*>(new CreateChatScreen(kToken))
                                            : createJoinChatScreen(kToken);
        // Found by the base class, so the same steps serve both screens.
        auto* state = page->findChild<ChatFormState*>();
        state->isChinese = chinese;
        push(page);
        // The create screen has no such field, and child() would end the run on it, so the type of
        // the state decides.
        if (qobject_cast<JoinChatState*>(state))
            child<QLineEdit>(page, "chatAndKeyField")->setText(chatAndKey);
        child<QLineEdit>(page, "chatNameField")->setText(chatName);
        child<QLineEdit>(page, "nameField")->setText(name);
        if (chatAvatar) {
            dialog_->answers = {{picture("chat.png")}};
            // The picker is opened with the Space key, which also shows that the avatar circle can
            // be worked without a mouse.
            QTest::keyClick(child<QWidget>(page, "chatAvatarButton"), Qt::Key_Space);
            // The fake dialog answers after a suspension. Submitting before the picture has
            // arrived would report the chat avatar as forgotten.
            QTRY_VERIFY(child<AvatarCircle>(page, "chatAvatarButton")->showsImage());
        }
        // Return in the name field submits the form, so no button is needed here.
        QTest::keyClick(child<QLineEdit>(page, "nameField"), Qt::Key_Return);
        QTRY_COMPARE(dialogTexts(*window_), QStringList{expected});
        QTRY_VERIFY(!state->busy);
        // A form that fails its own checks must not reach the service: no request of any kind was
        // recorded.
        QCOMPARE(server_.requests.size(), 0);
    }

    void avatarPickerKeepsTheEarlierPickUnlessANewOneFits() {
        auto* screen = new CreateChatScreen(kToken);
        push(screen);
        auto* circle = child<AvatarCircle>(screen, "ownAvatarButton");
        QVERIFY(!circle->showsImage());
        // The limit is inclusive: a file of AvatarMaxBytes is taken, and one byte more is refused.
        const QString exact = writeSizedImage(pictures_.path(), QStringLiteral("exact.png"), AvatarMaxBytes);
        const QString over =
            writeSizedImage(pictures_.path(), QStringLiteral("over.png"), AvatarMaxBytes + 1);
        // One answer for each of the three picks below, in order: accepted, too big, and an empty
        // list for a cancelled dialog.
        dialog_->answers = {{exact}, {over}, {}};
        await(screen->state()->pickAvatar(AvatarSlot::Own));
        QCOMPARE(screen->state()->ownAvatar.path, std::optional<QString>(exact));
        QVERIFY(circle->showsImage());
        await(screen->state()->pickAvatar(AvatarSlot::Own));
        QTRY_COMPARE(dialogTexts(*window_), QStringList{QStringLiteral("The image is too big")});
        // Dismissed here so that the empty list expected after the cancelled pick cannot be spoilt
        // by this message.
        closeDialogs(*window_);
        QCOMPARE(screen->state()->ownAvatar.path, std::optional<QString>(exact));
        // Cancelled: nothing changes and nothing is said.
        await(screen->state()->pickAvatar(AvatarSlot::Own));
        QCOMPARE(screen->state()->ownAvatar.path, std::optional<QString>(exact));
        QCOMPARE(dialogTexts(*window_), QStringList());
        // Three entries, because the kind is recorded before the answer: the refused and the
        // cancelled pick asked for images too.
        QCOMPARE(dialog_->kinds, QList<FileKind>(3, FileKind::Image));
    }

    void missingFileDialogIsSaid() {
        // Registers null in place of the fake, so the pick finds no dialog to ask and has to say
        // so itself.
        toolkit::registerService(FileDialogService, nullptr, nullptr);
        auto* screen = new CreateChatScreen(kToken);
        push(screen);
        await(screen->state()->pickAvatar(AvatarSlot::Chat));
        QTRY_COMPARE(dialogTexts(*window_), QStringList{QStringLiteral("No file dialog is available")});
        // Later tests need a dialog again, and init() goes through dialog_, so the pointer must
        // follow the new instance.
        dialog_ = FakeFileDialog::install();
    }

    // The uploads column tells how far the action got. A bad identity stops it at 0 uploads; a bad
    // upload reply stops it at 1, so the second avatar is not sent after the first has failed.
    void serverValuesAreCheckedBeforeAnythingIsStored_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("chatUuid"); // as the service answers it; "" for the invitation's
        QTest::addColumn<QString>("userUuid");
        QTest::addColumn<QByteArray>("upload");
        QTest::addColumn<int>("uploads");
        QTest::addColumn<QString>("expected");
        const QString good = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        QTest::newRow("create: chat as a path")
            << "create"
            << "../../vesk" << good << QByteArray() << 0 << "The server's reply has no valid ChatUUID";
        QTest::newRow("create: user not a uuid")
            << "create" << good << "x" << QByteArray() << 0 << "The server's reply has no valid UserUUID";
        // The upload host reports success here, so the status alone does not decide: the body must
        // be a UUID as well, since stored files are named by it.
        QTest::newRow("create: upload not a uuid") << "create" << good << good << QByteArray("../Chat") << 1
                                                   << "The upload host answered no valid file UUID";
        // Both UUIDs are well formed. The join fails because the chat in the reply is not the one
        // in the invitation.
        QTest::newRow("join: another chat")
            << "join" << good << good << QByteArray() << 0 << "The server joined another chat";
        // The empty chat column makes the reply match the invitation, so the action gets past
        // JoinChat and fails at the first upload. The tags in the body are expected unchanged in
        // the dialog's text.
        QTest::newRow("join: upload refused")
            << "join"
            << "" << good << QByteArray("!quota <b>full</b>") << 1 << "quota <b>full</b>";
    }
    void serverValuesAreCheckedBeforeAnythingIsStored() {
        QFETCH(QString, screen);
        QFETCH(QString, chatUuid);
        QFETCH(QString, userUuid);
        QFETCH(QByteArray, upload);
        QFETCH(int, uploads);
        QFETCH(QString, expected);
        const QString invitationChat = QStringLiteral("0190f3a1-7b2c-7d3e-8f40-a1b2c3d4e5f6");
        replyChatUuid_ = chatUuid.isEmpty() ? invitationChat : chatUuid;
        replyUserUuid_ = userUuid;
        if (!upload.isEmpty())
            uploadReply_ = [upload] {
                // The leading "!" is this test's own mark for a refusal: "!quota" is sent as
                // status 403 with the body "quota".
                return upload.startsWith('!') ? HttpResponse{403, upload.mid(1)} : HttpResponse{200, upload};
            };
        QWidget* page = screen == u"create"
                            ? static_cast<QWidget*>(new CreateChatScreen(kToken))
                            : createJoinChatScreen(kToken, invitationChat + u':' + newUuidV4());
        auto* state = page->findChild<ChatFormState*>();
        push(page);
        QTest::qWait(0);
        // The fields are set on the state directly, since this test is about the replies and not
        // about the widgets.
        state->chatNameText = QStringLiteral("Team");
        state->nameText = QStringLiteral("Me");
        const QString file = picture("avatar.png");
        dialog_->answers = {{file}, {file}};
        await(state->pickAvatar(AvatarSlot::Chat));
        await(state->pickAvatar(AvatarSlot::Own));
        QSignalSpy finished(state, &ChatFormState::finished);
        if (auto* create = qobject_cast<CreateChatState*>(state))
            await(create->createChat());
        else
            await(qobject_cast<JoinChatState*>(state)->joinChat());
        QTRY_COMPARE(dialogTexts(*window_).size(), 1);
        // Compares the beginning only, so a message may go on after the expected words.
        QVERIFY2(dialogTexts(*window_).first().startsWith(expected),
                 qPrintable(dialogTexts(*window_).first()));
        // From here on, what a failed action must leave behind: no finished signal, no row in Chat
        // or Avatar, and no file. The device is new for the row, so whole tables can be counted.
        QCOMPARE(finished.size(), 0);
        QCOMPARE(uploaded_, uploads);
        QCOMPARE(device_->count(QStringLiteral("select count(*) from Chat")), 0);
        QCOMPARE(device_->count(QStringLiteral("select count(*) from Avatar")), 0);
        // vesk.db lies one level up, in the temporary folder itself, so an untouched data
        // directory holds no files.
        QCOMPARE(QDir(device_->dataDir()).entryList(QDir::Files), QStringList());
        QVERIFY(!state->busy);
    }

    void editUploadsOnlyTheChangedAvatar() {
        const ChatRow before = storeChat();
        const SqlRow avatarBefore = avatarRowOf(before);
        auto* screen = new EditChatScreen(kToken, before);
        auto pushed = push(screen);
        // The stored pictures are loaded after the push. An update sent before they are shown
        // could be refused for a forgotten avatar, so the test waits for both.
        QTRY_VERIFY(child<AvatarCircle>(screen, "chatAvatarButton")->showsImage());
        QTRY_VERIFY(child<AvatarCircle>(screen, "ownAvatarButton")->showsImage());
        QCOMPARE(child<QLineEdit>(screen, "chatNameField")->text(), QStringLiteral("Stored"));

        child<QLineEdit>(screen, "nameField")->setText(QStringLiteral("  New me "));
        const QString own = picture("new-own.png", Qt::darkRed);
        dialog_->answers = {{own}};
        await(screen->state()->pickAvatar(AvatarSlot::Own));
        QTest::mouseClick(child<QPushButton>(screen, "updateButton"), Qt::LeftButton);
        QTRY_VERIFY(pushed->popped);
        QCOMPARE(dialogTexts(*window_), QStringList());
        // One PUT for two avatars: the unchanged chat picture keeps its UUID and its file, as the
        // comparisons below confirm.
        QCOMPARE(uploaded_, 1);

        const ChatRow after = *await(findChat(before.chatUuid));
        QCOMPARE(after.chatName, before.chatName);
        QCOMPARE(after.chatAvatarUuid, before.chatAvatarUuid);
        QCOMPARE(after.localChatAvatar, before.localChatAvatar);
        QCOMPARE(after.name, QStringLiteral("New me"));
        // A replaced picture gets a new UUID. The member's Avatar row, the chat row and the name
        // of the stored file must all agree on it.
        QVERIFY(after.avatarUuid != before.avatarUuid);
        const SqlRow avatarAfter = avatarRowOf(before);
        QCOMPARE(avatarAfter.value(QStringLiteral("AvatarUUID")).toString(), after.avatarUuid);
        QCOMPARE(avatarAfter.value(QStringLiteral("LocalAvatar")).toString(), after.avatarUuid);
        QCOMPARE(avatarAfter.value(QStringLiteral("UserUUID")),
                 avatarBefore.value(QStringLiteral("UserUUID")));
        // The stored file is byte for byte the picked one, so the picture is not encoded again on
        // the way.
        QCOMPARE(fileBytes(QDir(device_->dataDir()).filePath(after.avatarUuid)), fileBytes(own));

        // The result carries the edited keys, as the home list copies them.
        const QVariantMap result = pushed->result.toMap();
        QCOMPARE(result.value(QStringLiteral("Name")).toString(), QStringLiteral("New me"));
        QCOMPARE(result.value(QStringLiteral("AvatarUUID")).toString(), after.avatarUuid);
        QCOMPARE(result.value(QStringLiteral("ChatAvatarUUID")).toString(), before.chatAvatarUuid);
        QCOMPARE(result.value(QStringLiteral("LocalChatAvatar")).toString(), *before.localChatAvatar);
    }

    void editWithoutChangesUploadsNothing() {
        const ChatRow before = storeChat();
        auto* screen = new EditChatScreen(kToken, before);
        auto pushed = push(screen);
        QTRY_VERIFY(child<AvatarCircle>(screen, "ownAvatarButton")->showsImage());
        await(screen->state()->updateChat());
        QTRY_VERIFY(pushed->popped);
        QCOMPARE(uploaded_, 0);
        ChatRow after = *await(findChat(before.chatUuid));
        // Compares the whole row, so a field that an edit without changes rewrites by accident
        // would be caught.
        QCOMPARE(after, before);
        QCOMPARE(avatarRowOf(before).value(QStringLiteral("LocalAvatar")).toString(), before.avatarUuid);
    }

    void editRecordsTheOwnAvatarWhenItsRowIsMissing() {
        const ChatRow before = storeChat(false);
        auto* screen = new EditChatScreen(kToken, before);
        auto pushed = push(screen);
        QTRY_VERIFY(child<AvatarCircle>(screen, "chatAvatarButton")->showsImage());
        // The absence of a picture cannot be polled for, as it holds from the start. A fixed wait
        // gives a late load the time to show itself.
        QTest::qWait(50);
        // The file is in the data directory, yet the circle stays empty: the own picture is found
        // through its Avatar row, which this chat lacks.
        QVERIFY(!child<AvatarCircle>(screen, "ownAvatarButton")->showsImage());
        await(screen->state()->updateChat());
        QTRY_COMPARE(dialogTexts(*window_), QStringList{QStringLiteral("You forgot Avatar")});
        closeDialogs(*window_);
        dialog_->answers = {{picture("own-again.png")}};
        await(screen->state()->pickAvatar(AvatarSlot::Own));
        // The second update has to add the missing Avatar row, since there is none to change. The
        // new row must name the same picture as the chat.
        await(screen->state()->updateChat());
        QTRY_VERIFY(pushed->popped);
        const ChatRow after = *await(findChat(before.chatUuid));
        const SqlRow row = avatarRowOf(before);
        QCOMPARE(row.value(QStringLiteral("AvatarUUID")).toString(), after.avatarUuid);
        QCOMPARE(row.value(QStringLiteral("LocalAvatar")).toString(), after.avatarUuid);
    }

    void editOfAChatWithoutItsAvatarFileAsksForOne() {
        const ChatRow before = storeChat(true, false);
        auto* screen = new EditChatScreen(kToken, before);
        push(screen);
        // The own picture appearing is the sign that loading has got going; the chat picture is
        // then expected to be absent.
        QTRY_VERIFY(child<AvatarCircle>(screen, "ownAvatarButton")->showsImage());
        QVERIFY(!child<AvatarCircle>(screen, "chatAvatarButton")->showsImage());
        await(screen->state()->updateChat());
        QTRY_COMPARE(dialogTexts(*window_), QStringList{QStringLiteral("You forgot Chat Avatar")});
    }

    void leavingWithTheNetworkDownKeepsTheChat() {
        const ChatRow chat = storeChat();
        // Replaces the handler for this test alone, since init() installs the usual one again.
        server_.handler = [](const HttpRequest&) { return HttpResponse{503, "Service Unavailable"}; };
        auto* screen = new EditChatScreen(kToken, chat);
        auto pushed = push(screen);
        QTest::mouseClick(child<QPushButton>(screen, "leaveButton"), Qt::LeftButton);
        QTRY_COMPARE(dialogTexts(*window_), QStringList{QStringLiteral("Service Unavailable")});
        // The flag must drop after the failure, or the screen would remain in its leaving state.
        // The page stays open and the chat stays stored.
        QTRY_VERIFY(!screen->state()->leaving);
        QVERIFY(!pushed->popped);
        QVERIFY(await(findChat(chat.chatUuid)));

        // Deleting without leaving asks the server nothing.
        server_.requests.clear();
        closeDialogs(*window_);
        QTest::mouseClick(child<QPushButton>(screen, "deleteLocallyButton"), Qt::LeftButton);
        QTRY_VERIFY(pushed->popped);
        QCOMPARE(pushed->result, QVariant(QStringLiteral("deleted")));
        // The handler still answers 503, but deletion succeeds because it sends no request.
        QCOMPARE(server_.requests.size(), 0);
        QVERIFY(!await(findChat(chat.chatUuid)));
        // Searched in the window and not in the page: the message has to outlive the page that
        // popped.
        const QList<QLabel*> snacks = window_->findChildren<QLabel*>(QStringLiteral("snackMessage"));
        QCOMPARE(snacks.size(), 1);
        QCOMPARE(
            snacks.first()->text(),
            QStringLiteral("Deleted. You will still receive new message notifications unless you leave."));
    }

    void joinFromAChatLinkTakesTheLastJoinedChatsAvatarsAndName() {
        const ChatRow last = storeChat();
        await(putSetting(QStringLiteral("last_joined_chat_uuid"), last.chatUuid));
        const QString invitation = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e:") + newUuidV4();
        QWidget* page = createJoinChatScreen(kToken, invitation, QStringLiteral("From link"), true);
        push(page);
        auto* state = page->findChild<JoinChatState*>();
        // The prefill runs after the push, so the test polls for the own avatar before it reads
        // the other fields.
        QTRY_COMPARE(state->ownAvatar.path,
                     std::optional<QString>(QDir(device_->dataDir()).filePath(last.avatarUuid)));
        QCOMPARE(child<QLineEdit>(page, "chatAndKeyField")->text(), invitation);
        // The name from the link wins over the last chat's own name, "Stored", while the member's
        // name and both pictures come from that chat.
        QCOMPARE(child<QLineEdit>(page, "chatNameField")->text(), QStringLiteral("From link"));
        QCOMPARE(child<QLineEdit>(page, "nameField")->text(), last.name);
        QCOMPARE(state->chatAvatar.path,
                 std::optional<QString>(QDir(device_->dataDir()).filePath(*last.localChatAvatar)));

        // The last joined chat is gone: only the link's fields are filled.
        await(deleteChatRows(last.chatUuid));
        QWidget* again = createJoinChatScreen(kToken, invitation, QStringLiteral("From link"), true);
        push(again);
        // Nothing is expected to be filled in, so there is no change to poll for and the wait is
        // fixed.
        QTest::qWait(50);
        auto* empty = again->findChild<JoinChatState*>();
        QCOMPARE(empty->chatAndKeyText, invitation);
        QVERIFY(!empty->chatAvatar.isPicked() && !empty->ownAvatar.isPicked());
        QCOMPARE(empty->nameText, QString());
        // A last joined chat that can no longer be found is not an error for the user: the prefill
        // is left out without a message.
        QCOMPARE(dialogTexts(*window_), QStringList());
    }

    // The create row has no keyField: that field is disabled, and Tab passes over disabled
    // widgets.
    void everyControlIsReachedByTabAndNamed_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("create") << "create"
                                << QStringList{"backButton", "chatNameField",   "chatAvatarButton",
                                               "nameField",  "ownAvatarButton", "createButton"};
        QTest::newRow("join") << "join"
                              << QStringList{"backButton",       "chatAndKeyField", "chatNameField",
                                             "chatAvatarButton", "nameField",       "ownAvatarButton",
                                             "userTokenField",   "joinButton"};
        QTest::newRow("edit") << "edit"
                              << QStringList{"backButton",  "chatNameField",      "chatAvatarButton",
                                             "nameField",   "ownAvatarButton",    "updateButton",
                                             "leaveButton", "deleteLocallyButton"};
    }
    void everyControlIsReachedByTabAndNamed() {
        QFETCH(QString, screen);
        QFETCH(QStringList, order);
        // The chat is stored only when the edit row is chosen, since the conditional evaluates
        // just that branch.
        QWidget* page = screen == u"create" ? static_cast<QWidget*>(new CreateChatScreen(kToken))
                        : screen == u"join" ? createJoinChatScreen(kToken)
                                            : editChatPage(kToken, storeChat());
        push(page);
        QTRY_VERIFY(page->isVisible());
        child<QWidget>(page, "backButton")->setFocus(Qt::TabFocusReason);
        QStringList visited;
        for (int i = 0; i < order.size(); ++i) {
            // Follows the real focus instead of looking widgets up by name, so a control missing
            // from the Tab chain, or an extra one in it, shifts the list and fails the comparison.
            QWidget* focused = QApplication::focusWidget();
            QVERIFY(focused);
            visited.append(focused->objectName());
            // What assistive technology reads: the name given, or a button's own text.
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(focused);
            QVERIFY2(accessible && !accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(focused->objectName()));
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        QCOMPARE(visited, order);

        // Escape goes back.
        QTest::keyClick(child<QWidget>(page, "chatNameField"), Qt::Key_Escape);
        QTRY_COMPARE(navigator_->depth(), 1);
    }
};

// Supplies main() with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestChatScreens)
#include "tst_chat_screens.moc"
