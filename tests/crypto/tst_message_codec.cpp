// Decoding received frames into records and building frames, on a real database with the chat
// table, against a payload sealed by an independent implementation.
#include "codec/message_codec.h"
#include "core/clock.h"
#include "core/failure.h"
#include "crypto/hex.h"
#include "crypto/sealed_box.h"
#include "engine/test_support.h"
#include "store/database.h"
#include "store/migrations.h"

#include <functional>
#include <QTemporaryDir>
#include <QTest>

using namespace vesk;
using vesk::test::await;
using Json = nlohmann::ordered_json;

namespace {

// The fixture shared by all the tests here. The Chat row is stored with kChat, kOtherUser and
// kKey, while frames name kUser as their sender, so opening a payload has to use the frame's
// UserUUID and not the one in the row.
const QString kChat = QStringLiteral("0190f3a2-7c1d-7e4b-9a55-3c2b1d0e9f81");
const QString kUser = QStringLiteral("5b6e2f10-93ad-4c7e-8b21-0f4d6a9c3e72");
const QString kOtherUser = QStringLiteral("6c7f3021-a4be-4d8f-9c32-1a5e7bad4f83");
// Differs from kChat in its second group and is never inserted, so looking up its Key finds no
// row.
const QString kUnknownChat = QStringLiteral("0190f3a2-ffff-7e4b-9a55-3c2b1d0e9f81");
const QString kKey = QStringLiteral("Wm9vZ2xlIGlzIG5vdCBhIGtleQ");
const QString kMessage = QStringLiteral("0190f3a3-1111-7000-8000-000000000001");
// A time of receipt: the record's CreatedAt is then checked against the clock.
constexpr qint64 kReceived = -1;

std::string utf8(const QString& text) {
    return text.toStdString();
}

// The payload is any JSON value, not just text, so tests can also place a number, null or an array
// there. The ordered JSON type keeps the keys in the order they are added.
QByteArray frameText(const QString& chat, const Json& payload) {
    Json frame = Json::object();
    frame["MessageUUID"] = utf8(kMessage);
    frame["ChatUUID"] = utf8(chat);
    frame["UserUUID"] = utf8(kUser);
    frame["Payload"] = payload;
    return QByteArray::fromStdString(frame.dump());
}

// A frame whose Payload seals these bytes as the sender kUser would.
QByteArray sealedFrame(const QByteArray& plain, const QString& key = kKey, const QString& sealer = kUser,
                       const QString& chat = kChat) {
    return frameText(chat, utf8(toHex(sealBox(key, chat, sealer, plain))));
}

// A bot action travels as plain JSON behind the ACTION: prefix. It is not sealed, so no key is
// involved.
QByteArray botFrame(const QByteArray& action, const QString& chat = kChat) {
    return frameText(chat, "ACTION:" + action.toStdString());
}

MessageRecord baseRecord() {
    MessageRecord record;
    record.messageUuid = kMessage;
    record.chatUuid = kChat;
    record.userUuid = kUser;
    return record;
}

// The expected result for text, for bot actions and, through failureRecord, for errors. It leaves
// the media fields unset, so a comparison also proves that none leaked in.
MessageRecord textRecord(const QString& text, qint64 createdAt, const QString& name, const QString& avatar) {
    MessageRecord record = baseRecord();
    record.kind = QStringLiteral("text");
    record.text = text;
    record.createdAt = createdAt;
    record.name = name;
    record.avatarUuid = avatar;
    return record;
}

// What a failure becomes: a text message from the sender's UserUUID.
MessageRecord failureRecord(const QString& text) {
    return textRecord(text, kReceived, kUser, QString());
}

// Must agree field by field with the payload sealed outside this program in
// decodesIndependentlySealedPayload. Changing a value here breaks that test, because the sealed
// bytes are fixed.
MessageRecord mediaRecord(const QString& kind) {
    MessageRecord record = baseRecord();
    record.kind = kind;
    record.fileUuid = QStringLiteral("0190f3a3-0000-7000-8000-000000000001");
    record.size = 123456;
    // A file has no dimensions, and only a video has a thumbnail and a duration. The decoder drops
    // such keys from other kinds, so setting them here would break the round trip.
    if (kind != u"file") {
        record.width = 640;
        record.height = 480;
    }
    // The character outside ASCII makes the name pass through UTF-8 and JSON in both directions.
    record.fileName = QStringLiteral(u"cat \u732b.jpg");
    if (kind == u"video") {
        record.thumbnailUuid = QStringLiteral("0190f3a3-0000-7000-8000-0000000000bb");
        record.duration = 42;
    }
    record.createdAt = 1718000000;
    record.name = QStringLiteral("Ann");
    record.avatarUuid = QStringLiteral("0190f3a3-0000-7000-8000-0000000000aa");
    return record;
}

// Runs the decoder to completion. Without an executor the Key comes from the database set in
// initTestCase. The frame itself must be valid JSON, as a parse error here is not a Failure.
std::optional<MessageRecord> decode(const QByteArray& frame, SqlExecutor* tx = nullptr) {
    return await(decodeMessage(Json::parse(frame.toStdString()), tx));
}

// Fails every statement, as a broken database would.
class FailingExecutor : public SqlExecutor {
public:
    // The co_return after the throw is never reached, but it makes this function a coroutine. The
    // exception is then kept in the task and rethrown where the caller awaits it, not thrown out
    // of the call itself.
    QCoro::Task<SqlRows> query(QString, QVariantList) override {
        throw Failure(QStringLiteral("disk I/O error"), FailureKind::Database);
        co_return SqlRows();
    }
    QCoro::Task<qint64> execute(QString, QVariantList) override {
        throw Failure(QStringLiteral("disk I/O error"), FailureKind::Database);
        co_return 0;
    }
};

} // namespace

namespace QTest {
// Lets QCOMPARE print both records when they differ. Present texts are quoted and absent ones read
// none, so an empty text and a missing one can be told apart.
template <> char* toString(const MessageRecord& r) {
    auto text = [](const std::optional<QString>& v) { return v ? u'"' + *v + u'"' : QStringLiteral("none"); };
    auto number = [](const std::optional<qint64>& v) {
        return v ? QString::number(*v) : QStringLiteral("none");
    };
    const QString out =
        QStringLiteral("{%1 %2 %3 kind=%4 text=%5 file=%6 size=%7 w=%8 h=%9 fileName=%10 thumb=%11 dur=%12 "
                       "at=%13 name=%14 avatar=%15}")
            .arg(r.messageUuid, text(r.chatUuid), r.userUuid, r.kind, text(r.text), text(r.fileUuid),
                 number(r.size), number(r.width), number(r.height))
            .arg(text(r.fileName), text(r.thumbnailUuid), number(r.duration), QString::number(r.createdAt),
                 r.name, r.avatarUuid);
    // QTest frees the returned text with delete[], so it has to be allocated by qstrdup.
    return qstrdup(out.toUtf8().constData());
}
} // namespace QTest

// Most tests build a frame with the helpers above, decode it and compare the whole record. Faults
// in a payload come back as text records, an unknown chat yields nothing, and bad identifiers or a
// database error throw.
class TestMessageCodec : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    std::shared_ptr<Database> db_;

private slots:
    // QTest runs this once before the other slots. The order matters: the migration table first,
    // then the migrations that create Chat, then the row, and last the hand-over to the decoder
    // through setAppDatabase.
    void initTestCase() {
        db_ = await(Database::open(dir_.filePath(QStringLiteral("vesk.db"))));
        await(ensureMigrationTable(*db_));
        await(runMigrations(*db_));
        await(db_->execute(
            QStringLiteral("insert into Chat(ChatUUID, UserUUID, Key, ChatName, ChatAvatarUUID, "
                           "Name, AvatarUUID, UpdatedAt) values(?, ?, ?, 'Cats', '', 'Me', '', 0)"),
            sqlArgs(kChat, kOtherUser, kKey)));
        setAppDatabase(db_);
    }

    // Each row pairs a frame with the complete record expected from it, so fields that should have
    // been dropped are checked as well as those that should be kept.
    void decodesFrames_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<MessageRecord>("expected");
        const QByteArray avatar = "\"AvatarUUID\":\"a-1\"";
        // Appends the three keys common to every kind, so a row lists only what it varies. The
        // fields must not be empty, as a comma follows them.
        auto payload = [&](const char* fields) {
            return sealedFrame(QByteArray("{") + fields + ",\"CreatedAt\":1718000000,\"Name\":\"Ann\"," +
                               avatar + "}");
        };
        const MessageRecord hi =
            textRecord(QStringLiteral("hi"), 1718000000, QStringLiteral("Ann"), QStringLiteral("a-1"));

        QTest::newRow("text") << payload("\"Kind\":\"text\",\"Text\":\"hi\"") << hi;
        MessageRecord markdown = hi;
        markdown.kind = QStringLiteral("markdown");
        markdown.text = QStringLiteral("**hi**");
        QTest::newRow("markdown drops keys of other kinds")
            << payload("\"Kind\":\"markdown\",\"Text\":\"**hi**\",\"FileUUID\":\"f\",\"Size\":3") << markdown;

        // Text stays unset although the payload below carries one, and so does Duration although
        // it carries 9.
        MessageRecord image = baseRecord();
        image.kind = QStringLiteral("image");
        image.fileUuid = QStringLiteral("f-1");
        image.size = 2048;
        image.width = 640;
        image.height = 480;
        image.fileName = QStringLiteral("a.png");
        image.createdAt = 1718000000;
        image.name = QStringLiteral("Ann");
        image.avatarUuid = QStringLiteral("a-1");
        QTest::newRow("image drops its Text")
            << payload("\"Kind\":\"image\",\"Text\":\"x\",\"FileUUID\":\"f-1\",\"Size\":2048,\"Width\":640,"
                       "\"Height\":480,\"FileName\":\"a.png\",\"Duration\":9")
            << image;
        // Starts from the image, so the same Duration of 9 that an image drops must be kept here.
        MessageRecord video = image;
        video.kind = QStringLiteral("video");
        video.thumbnailUuid = QStringLiteral("t-1");
        video.duration = 9;
        QTest::newRow("video") << payload(
                                      "\"Kind\":\"video\",\"FileUUID\":\"f-1\",\"Size\":2048,\"Width\":640,"
                                      "\"Height\":480,\"FileName\":\"a.png\",\"ThumbnailUUID\":\"t-1\","
                                      "\"Duration\":9")
                               << video;
        // The dimensions copied from the image are cleared, though the payload still sends 640 and
        // 480.
        MessageRecord file = image;
        file.kind = QStringLiteral("file");
        file.width.reset();
        file.height.reset();
        QTest::newRow("file drops Width and Height")
            << payload("\"Kind\":\"file\",\"FileUUID\":\"f-1\",\"Size\":2048,\"Width\":640,\"Height\":480,"
                       "\"FileName\":\"a.png\"")
            << file;

        const QByteArray hiPayload =
            "{\"Kind\":\"text\",\"Text\":\"hi\",\"CreatedAt\":1718000000,\"Name\":\"Ann\"," + avatar + "}";
        // Sealed once and then altered in the rows below, so each of them differs from a payload
        // that opens in a single respect.
        const QString hexHi = toHex(sealBox(kKey, kChat, kUser, hiPayload));
        QTest::newRow("upper-case hexadecimal opens") << frameText(kChat, utf8(hexHi.toUpper())) << hi;
        // Cutting one digit leaves an odd count, which is refused before anything is opened.
        QTest::newRow("odd-length hexadecimal")
            << frameText(kChat, utf8(hexHi.chopped(1)))
            << failureRecord(QStringLiteral("Invalid input length, must be even."));
        // The first two digits are replaced, which keeps the length even, so the digit check has
        // to report the fault. U+0067 is the letter g.
        QTest::newRow("no hexadecimal digit")
            << frameText(kChat, utf8(QStringLiteral("0g") + hexHi.mid(2)))
            << failureRecord(QStringLiteral("Invalid hexadecimal code unit U+0067."));
        // 54 digits make 27 bytes, one short of the minimum.
        QTest::newRow("box too short")
            << frameText(kChat, std::string(54, 'a'))
            << failureRecord(QStringLiteral("The sealed box is shorter than 28 bytes."));
        const MessageRecord unsealed =
            failureRecord(QStringLiteral("The sealed box does not authenticate: wrong key or damaged data."));
        QTest::newRow("another Key") << sealedFrame(hiPayload, kKey + u'x') << unsealed;
        // Uses the right Key but seals as kOtherUser while the frame names kUser. The sealer is
        // bound into the box, so a member cannot pass a message off as another's.
        QTest::newRow("sealed by another member") << sealedFrame(hiPayload, kKey, kOtherUser) << unsealed;
        QTest::newRow("Payload not text")
            << frameText(kChat, 12) << failureRecord(QStringLiteral("Payload is missing or not text."));

        // The text of the failure is the unknown kind itself, and the payload's own Text, hi, is
        // not shown.
        QTest::newRow("unknown kind")
            << payload("\"Kind\":\"sticker\",\"Text\":\"hi\"") << failureRecord(QStringLiteral("sticker"));
        QTest::newRow("Kind missing")
            << payload("\"Text\":\"hi\"") << failureRecord(QStringLiteral("Kind is missing or not text."));
        // Keys copied before the failure stay.
        MessageRecord noWidth = failureRecord(QStringLiteral("Width is missing or not an integer."));
        // FileUUID and Size are read before Width and so remain. Height is present in the payload
        // but comes after the failure, so it is not expected.
        noWidth.fileUuid = QStringLiteral("f-1");
        noWidth.size = 2048;
        QTest::newRow("image without Width")
            << payload(
                   "\"Kind\":\"image\",\"FileUUID\":\"f-1\",\"Size\":2048,\"Height\":480,\"FileName\":\"a\"")
            << noWidth;
        MessageRecord badSize = failureRecord(QStringLiteral("Size is missing or not an integer."));
        badSize.fileUuid = QStringLiteral("f-1");
        QTest::newRow("Size as a fraction")
            << payload("\"Kind\":\"file\",\"FileUUID\":\"f-1\",\"Size\":1.5,\"FileName\":\"a\"") << badSize;
        // The number is 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one. A
        // plain cast would turn it into -1, so it must be refused.
        QTest::newRow("Size beyond 64 bits")
            << payload(
                   "\"Kind\":\"file\",\"FileUUID\":\"f-1\",\"Size\":18446744073709551615,\"FileName\":\"a\"")
            << badSize;
        // Kind, Text and CreatedAt were valid, yet the failure replaces them: the text becomes the
        // message and the time becomes that of receipt, not 1.
        MessageRecord noName = failureRecord(QStringLiteral("Name is missing or not text."));
        QTest::newRow("Name not text")
            << sealedFrame(
                   "{\"Kind\":\"text\",\"Text\":\"hi\",\"CreatedAt\":1,\"Name\":7,\"AvatarUUID\":\"\"}")
            << noName;
        // C0 AF is an overlong form of the slash, which UTF-8 forbids.
        QTest::newRow("malformed UTF-8") << sealedFrame("{\"Kind\":\"text\",\"Text\":\"\xC0\xAF\"}")
                                         << failureRecord(QStringLiteral("The payload is not valid UTF-8."));
        // ED A0 80 would encode U+D800, a surrogate, and UTF-8 does not allow those.
        QTest::newRow("encoded surrogate")
            << sealedFrame("{\"Kind\":\"text\",\"Text\":\"\xED\xA0\x80\"}")
            << failureRecord(QStringLiteral("The payload is not valid UTF-8."));
        QTest::newRow("not JSON") << sealedFrame("{\"Kind\":")
                                  << failureRecord(QStringLiteral("The payload is not valid JSON."));
        // Opens and parses without error, so this reaches the check that the payload is an object.
        QTest::newRow("JSON but no object")
            << sealedFrame("[\"text\"]")
            << failureRecord(QStringLiteral("The payload is not a JSON object."));

        // A deletion becomes a text record reading DELETE: followed by the target's identifier,
        // with the name Bot and the time of receipt, since the action carries neither.
        QTest::newRow("bot DELETE")
            << botFrame("{\"Action\":\"DELETE\",\"MessageUUID\":\"m-9\",\"AvatarUUID\":\"b\"}")
            << textRecord(QStringLiteral("DELETE:m-9"), kReceived, QStringLiteral("Bot"),
                          QStringLiteral("b"));
        // An action other than DELETE is shown as it stands.
        QTest::newRow("bot text") << botFrame("{\"Action\":\"Welcome\",\"AvatarUUID\":\"\"}")
                                  << textRecord(QStringLiteral("Welcome"), kReceived, QStringLiteral("Bot"),
                                                QString());
        // A faulty action falls back to the ordinary failure record, so the name is the sender's
        // UserUUID and not Bot, and the avatar b is not taken over.
        QTest::newRow("bot DELETE without its target")
            << botFrame("{\"Action\":\"DELETE\",\"AvatarUUID\":\"b\"}")
            << failureRecord(QStringLiteral("MessageUUID is missing or not text."));
        QTest::newRow("bot without AvatarUUID")
            << botFrame("{\"Action\":\"Hi\"}")
            << failureRecord(QStringLiteral("AvatarUUID is missing or not text."));
        QTest::newRow("bot action not JSON")
            << botFrame("DELETE") << failureRecord(QStringLiteral("The bot action is not valid JSON."));
    }
    void decodesFrames() {
        QFETCH(QByteArray, frame);
        QFETCH(MessageRecord, expected);
        // Taken before decoding, so that a time of receipt can be held between two readings of the
        // clock.
        const qint64 before = nowSeconds();
        const std::optional<MessageRecord> record = decode(frame);
        QVERIFY(record);
        // The exact second cannot be known in advance. After the range check the actual value is
        // copied into the expectation, so that the comparison below still covers all other fields.
        if (expected.createdAt == kReceived) {
            QVERIFY(record->createdAt >= before && record->createdAt <= nowSeconds());
            expected.createdAt = record->createdAt;
        }
        QCOMPARE(*record, expected);
    }

    // Sealed with Python's cryptography package; the payload text is that of its json module.
    void decodesIndependentlySealedPayload() {
        const QByteArray box = QByteArray::fromHex(
            "0c0b0a09080706050403020151ee305e455459042137254e1331205917dac4a709946c7eace01b7a710d9cb6cf786bd1"
            "dae0"
            "03eecdfbff8dbd10458a702cd0d82f99da626ff0a989296583ac26cd1e27dec2120ef73ee69ff259308270b16fe92502"
            "39fd"
            "b40cd30d69ff9c0dbe48a58de30ea86c6ab1ff76149b8c1f259796ad7cb9df3f1a7e4408c5d20ae5740bb1e7670b57e3"
            "8a74"
            "90b9df7418fdd05fc9a1660062aa5b342e9c51d2b1ed9982803d6f8b203ca14cf7a76a0ffc18843ec453e64d155b73e8"
            "1453"
            "833a17f269d17dcda2ae54277a5bbd71c0a2d85b2aad5af7c57d3d90de59dc1e4221b0bb01405aafba3f1387132c5564"
            "dc6f"
            "3d688e1585d09d53b835c8510cf4ccd51f53f8858c9fb70a307d79733e9bf45edcb8b11e4662ec555c41453165");
        // Shows that the sealed format matches another implementation, which a round trip through
        // this program's own sealBox and openBox could not prove.
        const std::optional<MessageRecord> record = decode(frameText(kChat, utf8(toHex(box))));
        QVERIFY(record);
        QCOMPARE(*record, mediaRecord(QStringLiteral("image")));
        // Compared as text, so the order of keys, the explicit nulls for unused fields and the
        // unescaped character in the name all count.
        QCOMPARE(
            QString::fromUtf8(messagePayloadBytes(*record)),
            QStringLiteral(u"{\"Kind\":\"image\",\"Text\":null,\"FileUUID\":\"0190f3a3-0000-7000-8000-"
                           u"000000000001\",\"Size\":123456,\"Width\":640,\"Height\":480,\"FileName\":\"cat "
                           u"\u732b.jpg\",\"ThumbnailUUID\":null,\"Duration\":null,\"CreatedAt\":1718000000,"
                           u"\"Name\":\"Ann\",\"AvatarUUID\":\"0190f3a3-0000-7000-8000-0000000000aa\"}"));
    }

    void framesOfChatsNotStoredYieldNothing_data() {
        QTest::addColumn<QByteArray>("frame");
        // An empty object would give a failure record in a known chat, because Kind is missing.
        // Expecting nothing shows that the missing chat decides the outcome.
        QTest::newRow("sealed") << sealedFrame("{}", kKey, kUser, kUnknownChat);
        QTest::newRow("bot action") << botFrame(
            "{\"Action\":\"DELETE\",\"MessageUUID\":\"m\",\"AvatarUUID\":\"\"}", kUnknownChat);
        QTest::newRow("echo") << frameText(kUnknownChat, "");
    }
    void framesOfChatsNotStoredYieldNothing() {
        QFETCH(QByteArray, frame);
        // Nothing at all is expected here, not a record that carries an error text.
        QCOMPARE(decode(frame), std::nullopt);
    }

    // Unlike faults inside the payload, these throw: a failure record itself needs the message and
    // chat identifiers that are missing or not text here.
    void framesWithoutTextIdentifiersFail_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("MessageUUID missing")
            << QByteArray("{\"ChatUUID\":\"c\",\"UserUUID\":\"u\",\"Payload\":\"\"}");
        QTest::newRow("MessageUUID a number")
            << QByteArray("{\"MessageUUID\":1,\"ChatUUID\":\"c\",\"Payload\":\"\"}");
        QTest::newRow("ChatUUID null")
            << QByteArray("{\"MessageUUID\":\"m\",\"ChatUUID\":null,\"Payload\":\"\"}");
        QTest::newRow("not an object") << QByteArray("[\"m\",\"c\"]");
    }
    void framesWithoutTextIdentifiersFail() {
        QFETCH(QByteArray, frame);
        try {
            decode(frame);
            // Reached when decode returns normally, so a decoder that quietly accepts the frame
            // fails the test.
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.kind(), FailureKind::Validation);
        }
    }

    // The chat is known and the frame well formed, so the error arises while reading the Key. It
    // must not be turned into a text message like a payload fault, since the message itself may be
    // sound.
    void databaseFailureReachesTheCaller() {
        FailingExecutor broken;
        try {
            decode(sealedFrame("{}"), &broken);
            QFAIL("no failure");
        } catch (const Failure& failure) {
            QCOMPARE(failure.kind(), FailureKind::Database);
        }
    }

    // Statements outside an open transaction wait for it, so the Key must be read through it.
    void readsTheKeyThroughAGivenTransaction() {
        const QByteArray frame =
            sealedFrame("{\"Kind\":\"text\",\"Text\":\"in tx\",\"CreatedAt\":5,\"Name\":\"Ann\","
                        "\"AvatarUUID\":\"\"}");
        std::optional<MessageRecord> record;
        // Decoding without tx would wait for this transaction to end, while the transaction waits
        // for the decoding. The lambda captures locals by reference, which holds because await
        // returns only after it is done.
        await(db_->transaction([&](Transaction& tx) -> QCoro::Task<void> {
            record = co_await decodeMessage(Json::parse(frame.toStdString()), &tx);
        }),
              5000);
        QVERIFY(record);
        QCOMPARE(record->text, QStringLiteral("in tx"));
    }

    void builtFramesDecodeToTheirRecords_data() {
        QTest::addColumn<MessageRecord>("record");
        // Quotes, a line break and Chinese characters have to survive both JSON escaping and
        // UTF-8.
        QTest::newRow("text") << textRecord(QStringLiteral(u"hello \u4f60\u597d \"quoted\"\n"), 1718000001,
                                            QStringLiteral("Ann"), QStringLiteral("a-1"));
        MessageRecord markdown = textRecord(QStringLiteral("# title"), 7, QStringLiteral("Bo"), QString());
        markdown.kind = QStringLiteral("markdown");
        QTest::newRow("markdown") << markdown;
        QTest::newRow("image") << mediaRecord(QStringLiteral("image"));
        QTest::newRow("video") << mediaRecord(QStringLiteral("video"));
        QTest::newRow("file") << mediaRecord(QStringLiteral("file"));
    }
    // Checks the outer form of the frame first, then opens the payload directly, and last sends
    // the frame through the decoder, which takes its Key from the Chat row.
    void builtFramesDecodeToTheirRecords() {
        QFETCH(MessageRecord, record);
        const QString text = await(buildMessageFrame(kKey, record));
        const Json frame = Json::parse(text.toStdString());
        // The ordered type keeps the key order, so writing the parsed frame again gives the same
        // text only if the original had no extra white space.
        QCOMPARE(QString::fromStdString(frame.dump()), text); // compact
        QStringList keys;
        for (const auto& item : frame.items())
            keys.append(QString::fromStdString(item.key()));
        QCOMPARE(keys, QStringList({"MessageUUID", "ChatUUID", "UserUUID", "Payload"}));
        const QString payload = QString::fromStdString(frame["Payload"].get<std::string>());
        // The decoder accepts upper-case digits too, so only this line holds the builder to lower
        // case.
        QCOMPARE(payload, payload.toLower());
        // The payload always carries all twelve keys.
        const Json plain = Json::parse(openBox(kKey, kChat, kUser, fromHex(payload)).toStdString());
        QCOMPARE(plain.size(), size_t(12));

        const std::optional<MessageRecord> decoded = await(decodeMessage(frame));
        QVERIFY(decoded);
        QCOMPARE(*decoded, record);
    }

    // The chat identifier is optional in the record, but the frame and the sealing both need it,
    // so building must throw when it is absent.
    void buildingNeedsAChatUuid() {
        MessageRecord record = textRecord(QStringLiteral("hi"), 1, QStringLiteral("Ann"), QString());
        record.chatUuid.reset();
        QVERIFY_THROWS_EXCEPTION(Failure, await(buildMessageFrame(kKey, record)));
    }

    // Tens of thousands of nested arrays where the formats nest a few levels: refused or left alone,
    // never copied or parsed level by level on the stack.
    void deeplyNestedInput_data() {
        // The texts select the branch in deeplyNestedInput and must match it exactly, as an
        // unmatched one would run the last branch.
        QTest::addColumn<QString>("where");
        QTest::newRow("beside a frame's texts") << "frame";
        QTest::newRow("as a frame's Payload") << "payload field";
        QTest::newRow("in a sealed payload") << "sealed";
        QTest::newRow("in a LastPageMessages reply") << "last pages";
        QTest::newRow("in a PrevPageMessages reply") << "previous page";
        QTest::newRow("in a FirstLastPageMessages reply") << "first and last pages";
    }

    void deeplyNestedInput() {
        QFETCH(QString, where);
        // The brackets balance, so this is well-formed JSON of 120000 characters, and a refusal
        // can only be due to its depth.
        const std::string nested = std::string(60000, '[') + std::string(60000, ']');
        // Cuts the closing brace off a valid frame and adds one more key, so the frame decodes
        // normally apart from the nested value.
        const auto frameWith = [&](const char* key) {
            const std::string text =
                sealedFrame(R"({"Kind":"text","Text":"hi","CreatedAt":1,"Name":"A","AvatarUUID":""})")
                    .toStdString();
            return text.substr(0, text.size() - 1) + ",\"" + key + "\":" + nested + "}";
        };
        // True only for a Failure of kind Decoding. No exception or another kind of Failure gives
        // false, and exceptions of other types escape and fail the test.
        const auto refused = [](const std::function<void()>& parse) {
            try {
                parse();
            } catch (const Failure& failure) {
                return failure.kind() == FailureKind::Decoding;
            }
            return false;
        };
        if (where == u"frame") {
            // Read with the general parser, which does not recurse; decoding copies only the texts.
            const std::optional<MessageRecord> record = decode(QByteArray::fromStdString(frameWith("Extra")));
            QVERIFY(record);
            QCOMPARE(record->text, std::optional<QString>(QStringLiteral("hi")));
        } else if (where == u"payload field") {
            // The null payload is a placeholder, replaced on the next line by the nested array.
            Json frame = Json::parse(frameText(kChat, Json()).toStdString());
            frame["Payload"] = Json::parse(nested);
            const std::optional<MessageRecord> record = await(decodeMessage(frame));
            QVERIFY(record);
            QCOMPARE(record->text, std::optional<QString>(QStringLiteral("Payload is missing or not text.")));
        } else if (where == u"sealed") {
            // A shallow array is reported as not being an object. This one gets the message for
            // invalid JSON, so the parser gives up on the depth before the type is looked at.
            const std::optional<MessageRecord> record =
                decode(sealedFrame(QByteArray::fromStdString(nested)));
            QVERIFY(record);
            QCOMPARE(record->text, std::optional<QString>(QStringLiteral("The payload is not valid JSON.")));
        } else if (where == u"last pages") {
            const std::string reply = R"([{"ChatUUID":"x","Messages":[)" + nested + "]}]";
            QVERIFY(refused([&] { parseLastPagesReply(reply); }));
        } else if (where == u"previous page") {
            // The same extra key is ignored in a single frame above, but in a page reply it makes
            // the parser refuse the whole reply.
            QVERIFY(refused([&] { parsePrevPageReply("[" + frameWith("Extra") + "]"); }));
        } else {
            const std::string reply = R"({"First":[],"Last":)" + nested + "}";
            QVERIFY(refused([&] { parseFirstLastPagesReply(reply); }));
        }
    }

    void ackFrameIsCompactJson() {
        QCOMPARE(ackFrameText(kMessage), QStringLiteral("{\"MessageUUID\":\"%1\"}").arg(kMessage));
        // An identifier with a quote cannot add keys to the frame.
        const QString odd = QStringLiteral("m\",\"Extra\":\"1");
        // Pasting the identifier in unescaped would give {"MessageUUID":"m","Extra":"1"}, which
        // has two keys. One key holding the original text proves that it was escaped.
        const Json ack = Json::parse(ackFrameText(odd).toStdString());
        QCOMPARE(ack.size(), size_t(1));
        QCOMPARE(QString::fromStdString(ack["MessageUUID"].get<std::string>()), odd);
    }

    // An echo has an empty Payload, which still counts as text and gives a frame. A null Payload
    // is not text, so no frame results.
    void parsesEchoFrames() {
        const std::optional<MessageFrame> echo =
            parseMessageFrame(Json::parse(frameText(kChat, "").toStdString()));
        // Qt treats a null string and an empty one as equal, so QString() matches the empty
        // Payload.
        QCOMPARE(echo, (MessageFrame{kMessage, kChat, kUser, QString()}));
        QCOMPARE(parseMessageFrame(Json::parse(frameText(kChat, nullptr).toStdString())), std::nullopt);
    }
};

// No windows or images are used, so a core application is enough to run the coroutines.
QTEST_GUILESS_MAIN(TestMessageCodec)
#include "tst_message_codec.moc"
