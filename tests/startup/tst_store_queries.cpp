// The store queries on a migrated database: chat previews, read-after-write of settings and drafts,
// all-or-nothing sticker inserts, blocks, avatars and the account row.
#include "core/failure.h"
#include "engine/test_support.h"
#include "store/database.h"
#include "store/migrations.h"
#include "store/queries.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;
using vesk::test::await;

namespace {

// Checks the store queries against a real database file that is new for each test. init builds the
// file in a temporary folder, migrates it and installs it as the app database, which the helpers
// run and rows use; cleanup closes and clears it. Tests write through the queries or through plain
// SQL and often read back the other way, so a query is not judged only by its counterpart.
// Asynchronous calls are awaited one by one, except where two saves are started together on
// purpose.
const QString kChatA = QStringLiteral("0190a1b2-0000-7000-8000-00000000000a");
const QString kChatB = QStringLiteral("0190a1b2-0000-7000-8000-00000000000b");

// Returns once the statement is done, so the next line of a test sees its effect. A database
// failure leaves await as an exception and ends the test.
qint64 run(const QString& sql, const QVariantList& args = {}) {
    return await(appDatabase()->execute(sql, args));
}

SqlRows rows(const QString& sql, const QVariantList& args = {}) {
    return await(appDatabase()->query(sql, args));
}

// A chat row and its message table, with only the columns the previews read.
void addChat(const QString& chat, qint64 updatedAt) {
    // UserUUID and AvatarUUID are built from the chat's UUID and so differ between chats, while
    // the names are the same for all of them.
    run(QStringLiteral(
            "insert into Chat(ChatUUID, UserUUID, Key, ChatName, ChatAvatarUUID, Name, AvatarUUID, "
            "UpdatedAt) values(?,?,?,?,?,?,?,?)"),
        sqlArgs(chat, QStringLiteral("u-") + chat, QStringLiteral("k"), QStringLiteral("Chat"),
                QStringLiteral("ca"), QStringLiteral("Me"), QStringLiteral("a-") + chat, updatedAt));
    // A table name cannot be bound as a parameter, so it is formatted into the statement. Each
    // Chat row gets its table here because the chat list fails when one is missing.
    run(QStringLiteral("create table %1(MessageUUID text not null UNIQUE, Name text, Kind text, Text text)")
            .arg(chatTableName(chat)));
}

void addMessage(const QString& chat, const QString& messageUuid, const QString& name, const QString& kind,
                const QString& text) {
    // Only the table name is formatted in; the values are bound, so texts with quotes or JSON
    // arrive unchanged.
    run(QStringLiteral("insert into %1(MessageUUID, Name, Kind, Text) values(?,?,?,?)")
            .arg(chatTableName(chat)),
        sqlArgs(messageUuid, name, kind, text));
}

// An optional text as the test shows it; none is "<none>".
QString shown(const std::optional<QString>& value) {
    // Keeps a stored empty text apart from no value at all, and lets a comparison fail with a
    // readable text instead of dereferencing an empty optional.
    return value ? *value : QStringLiteral("<none>");
}

} // namespace

class TestStoreQueries : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

private slots:
    // Runs before each test function and each data row. The database becomes the app database only
    // after its migrations have run, so no query meets an unfinished schema.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        auto db = await(Database::open(dir->filePath(QStringLiteral("vesk.db"))));
        await(ensureMigrationTable(*db));
        await(runMigrations(*db));
        setAppDatabase(std::move(db));
    }
    // Runs after a failed test too. The database is closed before the next init replaces dir,
    // because that deletes the folder holding the file.
    void cleanup() {
        await(closeDatabase());
        setAppDatabase(nullptr);
    }

    void chatListPreviewsTheNewestMessage_data() {
        QTest::addColumn<QStringList>("kinds"); // messages in MessageUUID order, "kind:text"
        QTest::addColumn<QString>("name");      // null: neither _name nor _preview
        QTest::addColumn<QString>("preview");
        QTest::newRow("no messages") << QStringList() << QString() << QString();
        QTest::newRow("text") << QStringList{QStringLiteral("text:hello")} << QStringLiteral("m1")
                              << QStringLiteral("hello");
        QTest::newRow("markdown shows its text")
            << QStringList{QStringLiteral("text:old"), QStringLiteral("markdown:**new**")}
            << QStringLiteral("m2") << QStringLiteral("**new**");
        QTest::newRow("image shows its kind")
            << QStringList{QStringLiteral("text:old"), QStringLiteral("image:{\"FileUUID\":\"f\"}")}
            << QStringLiteral("m2") << QStringLiteral("image");
        // The newest message has an empty text, so the preview must be present but empty. The name
        // column is not null here, which is what tells this row from "no messages".
        QTest::newRow("text after an image")
            << QStringList{QStringLiteral("image:x"), QStringLiteral("text:")} << QStringLiteral("m2")
            << QStringLiteral("");
    }
    void chatListPreviewsTheNewestMessage() {
        QFETCH(QStringList, kinds);
        QFETCH(QString, name);
        QFETCH(QString, preview);
        addChat(kChatA, 100);
        // Inserted newest first: the newest is the greatest MessageUUID, not the last row.
        for (qsizetype i = kinds.size() - 1; i >= 0; --i) {
            // Only the first colon separates kind from text. The image entry has another one
            // inside its JSON, and that one stays in the text.
            const qsizetype colon = kinds[i].indexOf(u':');
            // With two entries, "0190-2" by m2 goes in first and "0190-1" by m1 second. The
            // numbers are not padded, so text order matches their order only up to nine messages.
            addMessage(kChatA, QStringLiteral("0190-%1").arg(i + 1), QStringLiteral("m%1").arg(i + 1),
                       kinds[i].left(colon), kinds[i].mid(colon + 1));
        }
        const QList<ChatRow> chats = await(loadChatList());
        QCOMPARE(chats.size(), 1);
        // Name and preview come together or not at all, so the expected name decides the presence
        // of both.
        QCOMPARE(chats[0].lastName.has_value(), !name.isNull());
        QCOMPARE(chats[0].preview.has_value(), !name.isNull());
        if (!name.isNull()) {
            QCOMPARE(*chats[0].lastName, name);
            QCOMPARE(*chats[0].preview, preview);
        }
        // findChat leaves the preview unset even when the chat has messages; only the list fills
        // it in.
        QVERIFY(!await(findChat(kChatA))->preview);
    }

    void chatListNewestUpdateFirst() {
        // The older chat is added first and has the smaller UUID, so neither insertion order nor
        // ascending ChatUUID would give the expected result.
        addChat(kChatA, 100);
        addChat(kChatB, 200);
        const QList<ChatRow> chats = await(loadChatList());
        QCOMPARE(chats.size(), 2);
        QCOMPARE(chats[0].chatUuid, kChatB);
        QCOMPARE(chats[1].chatUuid, kChatA);
        // An unknown chat is an empty result, not a failure.
        QVERIFY(!await(findChat(QStringLiteral("0190a1b2-0000-7000-8000-0000000000ff"))));
    }

    // Several chats at once, ordered by UpdatedAt, each with the preview of its own newest message;
    // enough chats that the previews take more than one statement.
    void chatListOfManyChats() {
        struct Expected {
            QString chat;
            QString name; // null: no messages
            QString preview;
        };
        const auto chatId = [](int i) {
            // Pads the number to twelve decimal digits, the length of a UUID's last group: chat 17
            // ends in 000000000017.
            return QStringLiteral("0190a1b2-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
        };
        QList<Expected> expected;
        // Chat i is updated at i: the list runs from the last chat down.
        for (int i = 0; i < 450; ++i) {
            const QString chat = chatId(i);
            addChat(chat, i);
            // Four shapes in turn: no messages, newest inserted last, newest inserted first, and a
            // single text. Neighbours in the list therefore differ, and a preview assigned to the
            // wrong chat shows up.
            switch (i % 4) {
            case 0:
                expected.prepend({chat, QString(), QString()});
                break;
            case 1:
                addMessage(chat, QStringLiteral("0190-1"), QStringLiteral("old"), QStringLiteral("file"),
                           QString());
                addMessage(chat, QStringLiteral("0190-2"), QStringLiteral("n%1").arg(i),
                           QStringLiteral("markdown"), QStringLiteral("**%1**").arg(i));
                expected.prepend({chat, QStringLiteral("n%1").arg(i), QStringLiteral("**%1**").arg(i)});
                break;
            case 2:
                // The greater MessageUUID goes in first, so taking the last row would give "old".
                // The preview must be the kind "file", not the text stored with it.
                addMessage(chat, QStringLiteral("0190-2"), QStringLiteral("n%1").arg(i),
                           QStringLiteral("file"), QStringLiteral("ignored"));
                addMessage(chat, QStringLiteral("0190-1"), QStringLiteral("old"), QStringLiteral("text"),
                           QStringLiteral("older"));
                expected.prepend({chat, QStringLiteral("n%1").arg(i), QStringLiteral("file")});
                break;
            default:
                addMessage(chat, QStringLiteral("0190-1"), QStringLiteral("n%1").arg(i),
                           QStringLiteral("text"), QStringLiteral("t%1").arg(i));
                expected.prepend({chat, QStringLiteral("n%1").arg(i), QStringLiteral("t%1").arg(i)});
            }
        }
        const QList<ChatRow> chats = await(loadChatList());
        // Must hold before the loop, which indexes expected by positions in chats.
        QCOMPARE(chats.size(), expected.size());
        for (qsizetype i = 0; i < chats.size(); ++i) {
            QCOMPARE(chats[i].chatUuid, expected[i].chat);
            // Position 0 holds chat 449 with UpdatedAt 449, and position 449 holds chat 0 with
            // UpdatedAt 0.
            QCOMPARE(chats[i].updatedAt, qint64(expected.size() - 1 - i));
            QCOMPARE(chats[i].lastName.has_value(), !expected[i].name.isNull());
            QCOMPARE(chats[i].lastName.value_or(QString()), expected[i].name);
            QCOMPARE(chats[i].preview.value_or(QString()), expected[i].preview);
        }
    }

    void missingMessageTableFailsTheList() {
        addChat(kChatA, 100);
        // The Chat row stays without its table. The list must fail as a whole rather than show the
        // chat as one without messages.
        run(QStringLiteral("drop table %1").arg(chatTableName(kChatA)));
        QVERIFY_THROWS_EXCEPTION(Failure, await(loadChatList()));
    }

    void settingsAndDraftsReadBackTheLastWrite() {
        QVERIFY(!await(getSetting(QStringLiteral("markdown"))));
        await(putSetting(QStringLiteral("markdown"), QStringLiteral("true")));
        await(putSetting(QStringLiteral("markdown"), QStringLiteral("false")));
        QCOMPARE(shown(await(getSetting(QStringLiteral("markdown")))), QStringLiteral("false"));
        QCOMPARE(rows(QStringLiteral("select * from Setting")).size(), 1);

        QVERIFY(!await(loadDraft(kChatA)));
        await(saveDraft(kChatA, QStringLiteral("draft")));
        await(saveDraft(kChatA, QString()));
        QCOMPARE(shown(await(loadDraft(kChatA))), QString());
        QCOMPARE(rows(QStringLiteral("select * from Draft")).size(), 1);
    }

    void concurrentSavesOfOneKey_data() {
        QTest::addColumn<bool>("draft");
        QTest::newRow("setting") << false;
        QTest::newRow("draft") << true;
    }

    // Two saves at once: neither fails, one row, the later value.
    void concurrentSavesOfOneKey() {
        QFETCH(bool, draft);
        // Both branches return the same task type, so one test body covers both tables.
        const auto save = [draft](QString value) {
            return draft ? saveDraft(kChatA, std::move(value))
                         : putSetting(QStringLiteral("markdown"), std::move(value));
        };
        // A QCoro task starts running when it is called, not when it is awaited, so the second
        // save begins before the first has been waited for.
        QCoro::Task<void> first = save(QStringLiteral("one"));
        QCoro::Task<void> second = save(QStringLiteral("two"));
        // Tasks can be moved but not copied, so each is handed over to await.
        await(std::move(first));
        await(std::move(second));
        const std::optional<QString> stored =
            draft ? await(loadDraft(kChatA)) : await(getSetting(QStringLiteral("markdown")));
        QCOMPARE(shown(stored), QStringLiteral("two"));
        QCOMPARE(rows(draft ? QStringLiteral("select * from Draft") : QStringLiteral("select * from Setting"))
                     .size(),
                 1);
    }

    void stickersInsertAllOrNone() {
        QList<StickerInput> first{{10, 1, 1, QStringLiteral("a.png"), QStringLiteral("s/a")}};
        await(insertStickers(first));
        // The first entry is new and the second repeats the stored sticker. The failure on the
        // second must also undo the first, or "s/b" would be left behind.
        QList<StickerInput> batch{{20, 2, 2, QStringLiteral("b.png"), QStringLiteral("s/b")},
                                  {30, 3, 3, QStringLiteral("a.png"), QStringLiteral("s/a")}};
        QVERIFY_THROWS_EXCEPTION(Failure, await(insertStickers(batch)));
        const SqlRows stored = await(loadStickers());
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value(QStringLiteral("LocalFile")).toString(), QStringLiteral("s/a"));
    }

    void uploadedStickerLookupMovesOnlyASentSticker() {
        QList<StickerInput> stickers{{10, 1, 1, QStringLiteral("a.png"), QStringLiteral("s/a")}};
        await(insertStickers(stickers));
        // Sets a known low time, so that any later update is visible as a greater value.
        run(QStringLiteral("update Sticker set last_used_at=1"));

        // The sticker exists but was not yet sent to this chat. The lookup finds nothing and must
        // leave the time at 1.
        QVERIFY(!await(findUploadedSticker(QStringLiteral("s/a"), kChatA)));
        QCOMPARE(
            rows(QStringLiteral("select last_used_at from Sticker"))[0].value(QStringLiteral("last_used_at")),
            QVariant(qlonglong(1)));

        // One sticker has one uploaded file per chat: a second record for the same pair fails, and
        // the lookup still gives "file-1".
        await(insertStickerOnChat(QStringLiteral("s/a"), kChatA, QStringLiteral("file-1")));
        QVERIFY_THROWS_EXCEPTION(
            Failure, await(insertStickerOnChat(QStringLiteral("s/a"), kChatA, QStringLiteral("file-2"))));
        QCOMPARE(shown(await(findUploadedSticker(QStringLiteral("s/a"), kChatA))), QStringLiteral("file-1"));
        // The new time is not fixed by the test, so it is only required to be later than 1.
        QVERIFY(rows(QStringLiteral("select last_used_at from Sticker"))[0]
                    .value(QStringLiteral("last_used_at"))
                    .toLongLong() > 1);

        // Deleting the sticker must also remove its StickerOnChat row, not just the Sticker row.
        await(deleteSticker(QStringLiteral("s/a")));
        QVERIFY(rows(QStringLiteral("select * from Sticker")).isEmpty());
        QVERIFY(rows(QStringLiteral("select * from StickerOnChat")).isEmpty());
    }

    void blockingTwiceKeepsOneRow() {
        await(insertBlock(kChatA, QStringLiteral("u1")));
        // Blocking again must neither fail nor add a second entry to the list.
        await(insertBlock(kChatA, QStringLiteral("u1")));
        QCOMPARE(await(loadBlockedUsers(kChatA)), QStringList{QStringLiteral("u1")});
        QVERIFY(await(isBlocked(kChatA, QStringLiteral("u1"))));
        // A block counts for one chat only: the same user is not blocked in the other chat.
        QVERIFY(!await(isBlocked(kChatB, QStringLiteral("u1"))));
    }

    void avatarUpsertReplacesInPlace() {
        await(upsertAvatar(kChatA, QStringLiteral("u1"), QStringLiteral("av1"), QStringLiteral("f1"),
                           QVariant()));
        // Same chat and user with a new avatar: the row is found by those two and overwritten, so
        // the table still has one row, now with file "f2".
        await(upsertAvatar(kChatA, QStringLiteral("u1"), QStringLiteral("av2"), QStringLiteral("f2"),
                           QVariant()));
        const SqlRows avatars = rows(QStringLiteral("select * from Avatar"));
        QCOMPARE(avatars.size(), 1);
        QCOMPARE(avatars[0].value(QStringLiteral("LocalAvatar")).toString(), QStringLiteral("f2"));
        QVERIFY(await(findAvatarRow(kChatA, QStringLiteral("u1"), QStringLiteral("av2"))));
        // The member's avatar changed: the old AvatarUUID no longer matches.
        QVERIFY(!await(findAvatarRow(kChatA, QStringLiteral("u1"), QStringLiteral("av1"))));
    }

    void chatEditRewritesNamesAndOwnAvatarOnly() {
        addChat(kChatA, 100);
        await(updateChatRows(kChatA, QStringLiteral("u1"), QStringLiteral("New name"), QStringLiteral("ca2"),
                             QVariant(), QVariant(), QStringLiteral("Me2"), QStringLiteral("av9"), QVariant(),
                             QVariant()));
        const std::optional<ChatRow> chat = await(findChat(kChatA));
        QVERIFY(chat);
        // addChat stored the name "Chat" and an avatar starting with "a-", so both values read
        // here must come from the update.
        QCOMPARE(chat->chatName, QStringLiteral("New name"));
        QCOMPARE(chat->avatarUuid, QStringLiteral("av9"));
        // No Avatar row of the user: the new own avatar is recorded in a new one.
        const SqlRows avatars = rows(QStringLiteral("select * from Avatar"));
        QCOMPARE(avatars.size(), 1);
        QCOMPARE(avatars[0].value(QStringLiteral("UserUUID")).toString(), QStringLiteral("u1"));
        QCOMPARE(avatars[0].value(QStringLiteral("AvatarUUID")).toString(), QStringLiteral("av9"));
    }

    void accountRow() {
        QCOMPARE(await(loadAuth()).has_value(), false);
        // Only token and email are passed in; the device identifier is made during the insert and
        // checked below.
        await(insertAuth(QStringLiteral("00ff"), QStringLiteral("a@example.com")));
        const std::optional<AccountRow> account = await(loadAuth());
        QVERIFY(account);
        QCOMPARE(account->token, QStringLiteral("00ff"));
        QCOMPARE(account->email, QStringLiteral("a@example.com"));
        // Accepts only lowercase version 4 UUIDs without braces: the third group starts with 4,
        // the fourth with 8, 9, a or b.
        static const QRegularExpression uuid4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(uuid4.match(account->device).hasMatch(), qPrintable(account->device));

        // A row whose values are not texts is refused, not read as empty texts.
        run(QStringLiteral("delete from Auth"));
        // The token has the same bytes as the valid one above but is bound as a byte array, so
        // only its type can cause the refusal.
        run(QStringLiteral("insert into Auth(Token, Email, Device) values(?,?,?)"),
            sqlArgs(QByteArray("00ff"), QStringLiteral("a@example.com"), QStringLiteral("d")));
        QVERIFY_THROWS_EXCEPTION(Failure, await(loadAuth()));
    }
};

// The include below is needed because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestStoreQueries)
#include "tst_store_queries.moc"
