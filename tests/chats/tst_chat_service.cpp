// Creating, joining, leaving and deleting chats against the local chat service, two accounts on two
// devices: the avatars sealed under the new identity, the rows and files stored, messages of one
// member reaching the other, and what each removal leaves on the server.
#include "chats_fixtures.h"

#include "api/api_client.h"
#include "chats/chat_texts.h"
#include "codec/message_codec.h"
#include "core/app_config.h"
#include "core/clock.h"
#include "core/uuid.h"
#include "devserver/service_client.h"
#include "messages/page_store.h"
#include "screens/chats/create_chat_state.h"
#include "screens/chats/edit_chat_state.h"
#include "screens/chats/join_chat_state.h"
#include "store/queries.h"
#include "transfer/sealed_transfer.h"

#include <nlohmann/json.hpp>
#include <QJsonArray>
#include <QLabel>
#include <QSignalSpy>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::SocketClient;

// Takes chats through their life against a running service process, with the form states driven
// directly and a plain window as their context. The tests depend on their order: the first creates
// a chat as Alice and keeps its UUID in chatUuid_, the second lets Bob join it and exchanges
// messages, and the next two remove it from Bob's and then from Alice's device. The last test
// creates a chat of its own. Both devices live for the whole run, and use() must come before
// acting for an account, because the application database and the data directory are shared by the
// process.
class TestChatService : public QObject {
    Q_OBJECT

    DevServerProcess server_;
    std::unique_ptr<Device> alice_;
    std::unique_ptr<Device> bob_;
    FakeFileDialog* dialog_ = nullptr;
    QTemporaryDir pictures_;
    // One window for the whole run, so dialogs and snack messages left by one test would be seen
    // by the next.
    QWidget window_;
    // Empty until the first test has succeeded. The tests that build on it check this first and
    // stop there instead of failing later on a missing chat.
    QString chatUuid_;

    // Asks the service itself, not the local store, so the tests can tell membership from what a
    // device holds. A reply that is not a JSON array gives an empty list.
    QStringList chatsOnServer(const QString& token) {
        const QString reply =
            await(apiGet(QStringLiteral("GetChatUUIDList"), {{QStringLiteral("Token"), token}}));
        QStringList chats;
        for (const QJsonValue& value : QJsonDocument::fromJson(reply.toUtf8()).array())
            chats.append(value.toString());
        return chats;
    }

    // Sends a text sealed under the member's identity and waits for the service's echo.
    bool sendText(const Device& device, const ChatRow& chat, const QString& text, QString* messageUuid) {
        SocketClient socket;
        const QUrl url(
            QStringLiteral("wss://%1/qo/node/ws?Token=%2&Device=d").arg(server_.apiHost(), device.token));
        if (!socket.open(url, server_.sslConfiguration()))
            return false;
        MessageRecord record;
        record.messageUuid = newUuidV7();
        record.chatUuid = chat.chatUuid;
        // The sender is the member's UserUUID within this chat, taken from the stored row; the
        // account is known to the socket by the token in its URL.
        record.userUuid = chat.userUuid;
        record.kind = QStringLiteral("text");
        record.text = text;
        record.createdAt = nowSeconds();
        record.name = chat.name;
        record.avatarUuid = chat.avatarUuid;
        socket.send(await(buildMessageFrame(chat.key, record)));
        *messageUuid = record.messageUuid;
        // Frames about other messages are passed over until one contains this UUID. If next() runs
        // out of frames first, the send counts as failed. Waiting for the echo keeps later steps
        // from asking for the message too early.
        while (const std::optional<QString> frame = socket.next())
            if (frame->contains(record.messageUuid))
                return true;
        return false;
    }

    // Each chat has its own message table. A table name cannot be bound as a parameter, so it is
    // put into the text, while the message UUID is bound.
    QString storedText(const Device& device, const QString& chatUuid, const QString& messageUuid) {
        const SqlRows rows = device.rows(
            QStringLiteral("select Text from %1 where MessageUUID=?").arg(chatTableName(chatUuid)),
            {messageUuid});
        return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("Text")).toString();
    }

    bool hasTable(const Device& device, const QString& chatUuid) {
        return device.count(
                   QStringLiteral("select count(*) from sqlite_master where type='table' and name=?"),
                   {chatTableName(chatUuid)}) == 1;
    }

private slots:
    void initTestCase() {
        QVERIFY2(server_.start(), qPrintable(server_.errorString()));
        setAppConfig(AppConfig::fromFile(server_.configPath()));
        dialog_ = FakeFileDialog::install();
        alice_ = std::make_unique<Device>();
        alice_->token = server_.signIn(QStringLiteral("alice@example.org"));
        // Constructing a device also makes it current, so Bob's is in use after this line. That is
        // why the tests start by choosing one.
        bob_ = std::make_unique<Device>();
        bob_->token = server_.signIn(QStringLiteral("bob@example.org"));
        QVERIFY(!alice_->token.isEmpty() && !bob_->token.isEmpty());
        window_.resize(800, 600);
        window_.show();
    }

    void createdChatIsStoredWithBothAvatarsSealedUnderItsIdentity() {
        alice_->use();
        const QString picture = writeImage(pictures_.path(), QStringLiteral("team.png"), Qt::darkCyan);
        // One file for both avatars: uploaded twice, kept under two UUIDs.
        dialog_->answers = {{picture}, {picture}};
        // Used without a screen: the test plays the page's part and sets the context, under which
        // dialogs and snack messages appear.
        CreateChatState create(alice_->token);
        create.context = &window_;
        create.chatNameText = QStringLiteral("  Team  ");
        create.nameText = QStringLiteral(" Alice ");
        await(create.pickAvatar(AvatarSlot::Chat));
        await(create.pickAvatar(AvatarSlot::Own));
        QSignalSpy finished(&create, &ChatFormState::finished);
        await(create.createChat());
        QCOMPARE(dialogTexts(window_), QStringList());
        QCOMPARE(finished.size(), 1);
        // The signal's first argument is the new chat's UUID, which the service chose; the key was
        // proposed by the form, as the comparison with keyText below shows.
        chatUuid_ = finished.first().first().toString();
        QVERIFY(isUuidText(chatUuid_));
        QVERIFY(!create.busy);

        const std::optional<ChatRow> chat = await(findChat(chatUuid_));
        QVERIFY(chat);
        QCOMPARE(chat->key, create.keyText);
        QCOMPARE(chat->chatName, QStringLiteral("Team"));
        QCOMPARE(chat->name, QStringLiteral("Alice"));
        QVERIFY(chat->chatAvatarUuid != chat->avatarUuid);
        QCOMPARE(chat->localChatAvatar, std::optional<QString>(chat->chatAvatarUuid));
        const std::optional<SqlRow> own = await(findAvatarRow(chatUuid_, chat->userUuid, chat->avatarUuid));
        QVERIFY(own);
        QCOMPARE(own->value(QStringLiteral("LocalAvatar")).toString(), chat->avatarUuid);
        for (const QString& uuid : {chat->chatAvatarUuid, chat->avatarUuid})
            QCOMPARE(fileBytes(QDir(alice_->dataDir()).filePath(uuid)), fileBytes(picture));
        // Creating a chat also creates its message table, before there is a message to put in it.
        QVERIFY(hasTable(*alice_, chatUuid_));
        QVERIFY(chatsOnServer(alice_->token).contains(chatUuid_));

        // What the file host keeps opens only under the chat's Key and the creator's identity.
        const FileSealing sealing{chat->key, chatUuid_, chat->userUuid};
        const DownloadResult avatar =
            await(downloadSealedFile(chatUuid_, QStringLiteral("avatar"), chat->avatarUuid, alice_->token,
                                     sealing, DownloadDestination::memory()));
        QCOMPARE(avatar.bytes, fileBytes(picture));
    }

    void joinedChatHoldsTheMessagesAndBothMembersReadEachOther() {
        QVERIFY(!chatUuid_.isEmpty());
        alice_->use();
        const ChatRow aliceChat = *await(findChat(chatUuid_));
        // Sent before Bob joins, so finding it in his table afterwards proves that joining fetches
        // messages that were already there.
        QString fromAlice;
        QVERIFY(sendText(*alice_, aliceChat, QStringLiteral("hello from alice"), &fromAlice));

        bob_->use();
        // Answers are taken in order, so the first picture goes to the chat avatar and the second
        // to Bob's own.
        dialog_->answers = {{writeImage(pictures_.path(), QStringLiteral("mine.png"), Qt::yellow)},
                            {writeImage(pictures_.path(), QStringLiteral("bob.png"), Qt::blue)}};
        // No invitation or names are passed in, so there is nothing to prefill and the fields are
        // set by hand below.
        JoinChatState join(JoinChatArgs{bob_->token, std::nullopt, std::nullopt, std::nullopt});
        join.context = &window_;
        // The invitation as copied, with the white space a paste brings along.
        join.chatAndKeyText = QStringLiteral(" \n") + writeChatAndKey(aliceChat) + QStringLiteral("\n");
        join.chatNameText = QStringLiteral("Alice's team");
        join.nameText = QStringLiteral("Bob");
        await(join.pickAvatar(AvatarSlot::Chat));
        await(join.pickAvatar(AvatarSlot::Own));
        QSignalSpy finished(&join, &ChatFormState::finished);
        await(join.joinChat());
        QCOMPARE(dialogTexts(window_), QStringList());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toString(), chatUuid_);

        const std::optional<ChatRow> bobChat = await(findChat(chatUuid_));
        QVERIFY(bobChat);
        // Members share the chat's key but have separate identities: the service gave Bob a
        // UserUUID of his own.
        QCOMPARE(bobChat->key, aliceChat.key);
        QVERIFY(bobChat->userUuid != aliceChat.userUuid);
        QCOMPARE(bobChat->localChatAvatar, std::optional<QString>(bobChat->chatAvatarUuid));
        QVERIFY(QFile::exists(QDir(bob_->dataDir()).filePath(bobChat->avatarUuid)));
        QCOMPARE(await(getSetting(QStringLiteral("last_joined_chat_uuid"))),
                 std::optional<QString>(chatUuid_));
        QCOMPARE(storedText(*bob_, chatUuid_, fromAlice), QStringLiteral("hello from alice"));

        QString fromBob;
        QVERIFY(sendText(*bob_, *bobChat, QStringLiteral("hello from bob"), &fromBob));
        // Back to Alice before the pages are fetched, because storeLastPages() takes no device and
        // works on the application database.
        alice_->use();
        nlohmann::ordered_json chats = nlohmann::ordered_json::array({chatUuid_.toStdString()});
        const QString pages = await(apiPostJson(QStringLiteral("LastPageMessages"),
                                                {{QStringLiteral("Token"), alice_->token}}, chats));
        // Alice was not connected when Bob wrote, so his message reaches her table through the
        // stored last page.
        await(storeLastPages(pages));
        QCOMPARE(storedText(*alice_, chatUuid_, fromBob), QStringLiteral("hello from bob"));
    }

    void leavingEndsTheMembershipAndRemovesTheChat() {
        QVERIFY(!chatUuid_.isEmpty());
        bob_->use();
        EditChatState edit(bob_->token, *await(findChat(chatUuid_)));
        edit.context = &window_;
        QSignalSpy finished(&edit, &ChatFormState::finished);
        await(edit.leaveChat());
        QCOMPARE(dialogTexts(window_), QStringList());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first(), QVariant(QStringLiteral("deleted")));
        QStringList snacks;
        for (QLabel* snack : window_.findChildren<QLabel*>(QStringLiteral("snackMessage")))
            snacks.append(snack->text());
        QCOMPARE(snacks,
                 QStringList{QStringLiteral("Left. If you still have this Chat on other devices, you need to "
                                            "leave of them one by one.")});
        // Leaving works on both sides: the service no longer lists the chat for Bob, and the chat
        // row, its avatars and its message table are gone from his device.
        QVERIFY(!chatsOnServer(bob_->token).contains(chatUuid_));
        QVERIFY(!await(findChat(chatUuid_)));
        QCOMPARE(bob_->count(QStringLiteral("select count(*) from Avatar where ChatUUID=?"), {chatUuid_}), 0);
        QVERIFY(!hasTable(*bob_, chatUuid_));
    }

    void deletingLocallyKeepsTheMembership() {
        QVERIFY(!chatUuid_.isEmpty());
        alice_->use();
        EditChatState edit(alice_->token, *await(findChat(chatUuid_)));
        edit.context = &window_;
        QSignalSpy finished(&edit, &ChatFormState::finished);
        await(edit.deleteChatLocally());
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first(), QVariant(QStringLiteral("deleted")));
        QVERIFY(!await(findChat(chatUuid_)));
        QVERIFY(!hasTable(*alice_, chatUuid_));
        // The difference from leaving: the local data is gone, but the service still counts Alice
        // as a member.
        QVERIFY(chatsOnServer(alice_->token).contains(chatUuid_));
    }

    void joiningAChatThatIsStoredAlreadyKeepsTheStoredOne() {
        // Bob joins again on a device that still holds the chat: the constraint refuses the rows.
        alice_->use();
        CreateChatState create(alice_->token);
        create.context = &window_;
        const QString picture = writeImage(pictures_.path(), QStringLiteral("again.png"), Qt::green);
        dialog_->answers = {{picture}, {picture}};
        create.chatNameText = QStringLiteral("Second");
        create.nameText = QStringLiteral("Alice");
        await(create.pickAvatar(AvatarSlot::Chat));
        await(create.pickAvatar(AvatarSlot::Own));
        QSignalSpy created(&create, &ChatFormState::finished);
        await(create.createChat());
        QCOMPARE(created.size(), 1);
        const ChatRow chat = *await(findChat(created.first().first().toString()));

        // Joins the chat just created, from the same account and device, under another name, so a
        // stored row that was overwritten would show as "Renamed".
        JoinChatState join(
            JoinChatArgs{alice_->token, writeChatAndKey(chat), QStringLiteral("Renamed"), std::nullopt});
        join.context = &window_;
        // With no screen to start it, load() is called here to put the invitation and the name
        // from the arguments into the form.
        await(join.load());
        dialog_->answers = {{picture}, {picture}};
        join.nameText = QStringLiteral("Alice");
        await(join.pickAvatar(AvatarSlot::Chat));
        await(join.pickAvatar(AvatarSlot::Own));
        QSignalSpy joined(&join, &ChatFormState::finished);
        await(join.joinChat());
        // The service accepts the join, so the failure comes from the local insert. The form must
        // then report the database's message and not announce success.
        QCOMPARE(joined.size(), 0);
        QCOMPARE(dialogTexts(window_).size(), 1);
        QVERIFY2(dialogTexts(window_).first().contains(QStringLiteral("UNIQUE")),
                 qPrintable(dialogTexts(window_).first()));
        closeDialogs(window_);
        // The earlier row is untouched by the refused insert and keeps its name.
        QCOMPARE(await(findChat(chat.chatUuid))->chatName, QStringLiteral("Second"));
        QVERIFY(!join.busy);
    }
};

QTEST_MAIN(TestChatService)
#include "tst_chat_service.moc"
