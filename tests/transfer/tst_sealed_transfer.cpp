// Sealed uploads and downloads against the local chat service over TLS, and the lookups that keep
// local copies, on a real store in a temporary folder.
#include "devserver/service_client.h"
#include "messages/message_fixtures.h"
#include "transfer_fixtures.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "messages/message_tables.h"
#include "store/queries.h"
#include "transfer/media_lookups.h"
#include "transfer/sealed_transfer.h"
#include "ui/error_display.h"

#include <nlohmann/json.hpp>
#include <QApplication>
#include <QDirIterator>
#include <QRandomGenerator>
#include <QTest>
#include <QUuid>

using namespace vesk;
using namespace vesk::test;
using vesk::testing::DevServerProcess;
using vesk::testing::ServiceClient;

namespace {

// The Qt Test checks return only from this helper, so after a failed write the calling test still
// runs on, already marked as failed. The file is flushed and closed when the QFile goes out of
// scope.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every file below a folder, as paths relative to it.
QStringList filesBelow(const QString& root) {
    // Hidden files are listed too, so a leftover with a dotted name also shows up in the
    // comparisons. Sorting is needed because QDirIterator promises no order.
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

// Runs the callable and hands back the Failure it threw. When nothing was thrown the result
// carries the text "(no failure)", so a test can compare the outcome either way without a branch.
// Exceptions of other types pass through.
template <typename Run> Failure failureOf(Run run) {
    try {
        run();
    } catch (const Failure& failure) {
        return failure;
    }
    return Failure(QStringLiteral("(no failure)"), FailureKind::Other);
}

} // namespace

// One service process, one store and one chat serve the whole run, while the data folder is
// replaced before each test row. Rows and server files from earlier tests therefore stay around,
// which is why tests make fresh UUIDs and message orders and compare server files with a listing
// taken beforehand.
class TestSealedTransfer : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void roundTrip_data();
    void roundTrip();
    void refusedDownloadsLeaveNothing_data();
    void refusedDownloadsLeaveNothing();
    void unreadableSourceFailsTheUpload();
    void refusedUploadThrowsTheReplyText();
    void namesFromOutsideStayInTheDataDir();
    void failedImageLookupChangesNothing_data();
    void failedImageLookupChangesNothing();
    void localCopiesAreUsedWithoutTheNetwork_data();
    void localCopiesAreUsedWithoutTheNetwork();
    void memberAvatarFollowsAChangedAvatar();
    void chatAvatarIsStoredAndCached();
    void missingChatAvatarIsReportedOnce();
    void videoDownloadStates_data();
    void videoDownloadStates();

private:
    // Key and chat are fixed, so the identity is the only part a test can vary. Sealing under one
    // user and opening under another must fail.
    FileSealing sealing(const QString& userUuid) const { return {key_, chat_, userUuid}; }
    // Built in memory from the same chat, user and key that initTestCase puts in the store. Tests
    // may change their copy without touching the stored row.
    ChatRow chatRow() const {
        ChatRow row;
        row.chatUuid = chat_;
        row.userUuid = user_;
        row.key = key_;
        row.name = QStringLiteral("Me");
        row.avatarUuid = QString();
        return row;
    }
    // Error dialogs are looked up among the children of window_, so lookups must get this window
    // for dialogTexts and cleanup to see what they report.
    MediaPlace place(const QString& token) { return {dataDir(), token, &window_, {}}; }
    QString dataDir() const { return data_->path(); }
    // Uses the temporary path saved before TMPDIR was redirected, which keeps these folders out of
    // the one that cleanup requires to be empty. QTemporaryDir fills in the XXXXXX part.
    QString scratchTemplate() const {
        return QDir(scratch_).filePath(QStringLiteral("vesk-transfer-XXXXXX"));
    }

    // Returns the UUID the service gave the file. The upload is signed in as the sender whatever
    // userUuid is; that argument only chooses the identity the bytes are sealed under.
    QString upload(const QByteArray& plain, const QString& kind, const QString& userUuid) {
        return await(
            uploadSealedFile(UploadSource::fromBytes(plain), kind, chat_, token_, sealing(userUuid)));
    }
    // Stores a stream as it is, sealed or not, the way a faulty or hostile sender could.
    QString uploadRaw(const QByteArray& stream, const QString& kind) {
        const auto reply = service_->put(service_->uploadUrl(chat_, kind, token_), stream);
        // A refusal is only logged and its text is returned as if it were a UUID, so the test
        // fails later, at the download. The warning then tells why.
        if (reply.status != 200)
            qWarning() << "raw upload refused:" << reply.status << reply.body;
        return QString::fromUtf8(reply.body);
    }
    // QDir sorts entries by name by default, so two listings can be compared directly.
    QStringList storedServerFiles() const {
        return QDir(QDir(server_.dataDir()).filePath(QStringLiteral("files"))).entryList(QDir::Files);
    }
    // Stores a row that has no text and no file fields yet. Tests set fileUuid and fileName on the
    // returned record afterwards, so the stored row changes only through what the lookups write.
    MessageRecord storedMessage(const QString& kind, const QString& sender) {
        // The order also shifts the timestamp: order 3 gives 1700000003, so a later message is
        // also newer by time.
        const quint64 order = ++order_;
        MessageRecord record = textRecord(chat_, sender, order, qint64(1'700'000'000 + order));
        record.kind = kind;
        record.text.reset();
        await(storeMessage(record));
        return record;
    }
    SqlRow messageRow(const QString& messageUuid) {
        // Each chat has its own message table, and a table name cannot be a bound parameter, so it
        // is joined into the text while the UUID is bound.
        const SqlRows rows =
            await(store_->db().query(QStringLiteral("select * from ") + messageTableName(chat_) +
                                         QStringLiteral(" where MessageUUID=?"),
                                     sqlArgs(messageUuid)));
        // Without a match this gives an empty row instead of reading past the end.
        return rows.value(0);
    }
    QStringList dialogTexts() const {
        QStringList texts;
        for (const ErrorDialog* dialog : window_.findChildren<ErrorDialog*>())
            texts << dialog->text();
        return texts;
    }

    // Members are destroyed in reverse order, so the client built on this server goes before the
    // server does.
    DevServerProcess server_;
    std::unique_ptr<ServiceClient> service_;
    QTemporaryDir temp_; // the temporary directory of this run's downloads
    // The system's temporary path as it was before initTestCase redirected TMPDIR.
    QString scratch_;
    std::unique_ptr<QTemporaryDir> data_;
    std::unique_ptr<TempStore> store_;
    QWidget window_;
    QString token_;
    // A valid sign-in that never joined the chat, used to make the service answer "Not a member of
    // this chat".
    QString outsiderToken_;
    QString chat_;
    QString user_;
    QString key_ = QStringLiteral("d0c5e1ab9f7e4c2a8b3d6e0f1a2b3c4d");
    // Raised before each use, so the first message has order 1. It is not reset between tests
    // because the store keeps their messages.
    quint64 order_ = 0;
};

void TestSealedTransfer::initTestCase() {
    // Temporary files of downloads go to a folder of their own, so a test sees any that stay
    // behind; everything else is made outside it.
    scratch_ = QDir::tempPath();
    store_ = std::make_unique<TempStore>();
    // On Unix QDir::tempPath reads TMPDIR on each call, so the scratch path and the store must
    // come before this line. Otherwise their files would land in the watched folder and cleanup
    // would fail.
    qputenv("TMPDIR", temp_.path().toUtf8());
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    setAppConfig(AppConfig::fromFile(server_.configPath()));
    service_ = std::make_unique<ServiceClient>(server_);
    token_ = server_.signIn(QStringLiteral("sender@example.org"));
    outsiderToken_ = server_.signIn(QStringLiteral("outsider@example.org"));
    QVERIFY(!token_.isEmpty() && !outsiderToken_.isEmpty());
    // Parsing throws on a reply that is not JSON, and at() throws on a missing key, so a refused
    // request stops the setup here rather than leaving empty ids behind.
    const auto created = nlohmann::json::parse(
        service_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token_}}).body);
    chat_ = QString::fromStdString(created.at("ChatUUID").get<std::string>());
    user_ = QString::fromStdString(created.at("UserUUID").get<std::string>());

    // The local store needs the chat as well: chatAvatarIsStoredAndCached reads it back with
    // findChat.
    NewChat chat = newChat(chat_);
    chat.userUuid = user_;
    chat.key = key_;
    await(insertNewChat(chat));
    window_.resize(400, 300);
    window_.show();
}

// Runs before each data row. The assignment removes the previous folder, so every row starts with
// an empty data directory.
void TestSealedTransfer::init() {
    data_ = std::make_unique<QTemporaryDir>(scratchTemplate());
    QVERIFY(data_->isValid());
}

// Runs after each data row, also a failed one. Dialogs are deleted at once, not later from the
// event loop, so none is counted by the next test.
void TestSealedTransfer::cleanup() {
    for (ErrorDialog* dialog : window_.findChildren<ErrorDialog*>()) {
        dialog->dismiss();
        delete dialog;
    }
    // Whether a download succeeded or failed, it must leave no temporary file behind.
    QCOMPARE(filesBelow(temp_.path()), QStringList());
}

// The lengths sit on the block edges: nothing, a partial block, exactly one block of 524288 bytes,
// and ten full blocks.
void TestSealedTransfer::roundTrip_data() {
    QTest::addColumn<qint64>("length");
    QTest::newRow("0 B") << qint64(0);
    QTest::newRow("1 B") << qint64(1);
    QTest::newRow("524288 B") << qint64(524288);
    QTest::newRow("5 MiB") << qint64(5 * 1048576);
}

void TestSealedTransfer::roundTrip() {
    QFETCH(qint64, length);
    const QByteArray plain = randomBytes(length);
    const QString source = QDir(dataDir()).filePath(QStringLiteral("picked"));
    writeAll(source, plain);

    QList<int> percents;
    bool done = false;
    const UploadProgress progress{[&](int percent) { percents << percent; }, [&] { done = true; }};
    const QString uuid = await(uploadSealedFile(UploadSource::fromPath(source), QStringLiteral("file"), chat_,
                                                token_, sealing(user_), progress));
    QVERIFY2(!QUuid::fromString(uuid).isNull(), qPrintable(uuid));
    QVERIFY(done);
    // Progress comes once per full plain block: 1 byte gives 1 / 524288 = 0 reports, 524288 bytes
    // give 1 and 5 MiB gives 10.
    QCOMPARE(percents.size(), int(length / kPlainBlockSize));
    // The stored file must have exactly the length computed from the plain size, which is known
    // before any byte is sealed.
    QCOMPARE(QFileInfo(QDir(server_.dataDir()).filePath(QStringLiteral("files/") + uuid)).size(),
             uploadContentLength(length));

    qint64 lastReceived = 0;
    std::optional<qint64> announced;
    const DownloadResult file =
        await(downloadSealedFile(chat_, QStringLiteral("file"), uuid, token_, sealing(user_),
                                 DownloadDestination::file(dataDir(), uuid),
                                 [&](qint64 received, std::optional<qint64> contentLength) {
                                     // Each report must exceed the one before. A failed check here
                                     // leaves only the callback, but still fails the test.
                                     QVERIFY(received > lastReceived);
                                     lastReceived = received;
                                     announced = contentLength;
                                 }));
    QCOMPARE(file.name, uuid);
    QVERIFY(readAll(QDir(dataDir()).filePath(uuid)) == plain);
    // An empty file need not cause any progress call, so the totals are compared only when there
    // was content. Both count sealed bytes, not plain ones.
    if (length > 0) {
        QCOMPARE(lastReceived, uploadContentLength(length));
        QCOMPARE(announced, std::optional<qint64>(uploadContentLength(length)));
    }

    // The same file again, this time into memory, where the content comes back in the result
    // instead of under a name.
    const DownloadResult memory = await(downloadSealedFile(chat_, QStringLiteral("file"), uuid, token_,
                                                           sealing(user_), DownloadDestination::memory()));
    QVERIFY(memory.bytes == plain);
}

void TestSealedTransfer::refusedDownloadsLeaveNothing_data() {
    QTest::addColumn<QString>("stored"); // how the stored file was made
    QTest::addColumn<bool>("outsider");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing file") << "none" << false << int(FailureKind::HttpStatus) << "Not Found";
    QTest::newRow("not a member") << "sealed" << true << int(FailureKind::HttpStatus)
                                  << "Not a member of this chat";
    QTest::newRow("sealed under another identity")
        << "foreign" << false << int(FailureKind::Sealing) << "does not authenticate";
    // This stream keeps one whole box and 1000 bytes of the next. The remainder is long enough to
    // be tried as a box, so it fails authentication, whereas the 10 bytes of the next row are too
    // few to be a box at all and give the other message.
    QTest::newRow("ends inside a box")
        << "cut" << false << int(FailureKind::Sealing) << "does not authenticate";
    QTest::newRow("shorter than a box")
        << "tiny" << false << int(FailureKind::Sealing) << "ends inside a box";
}

void TestSealedTransfer::refusedDownloadsLeaveNothing() {
    QFETCH(QString, stored);
    QFETCH(bool, outsider);
    QFETCH(int, kind);
    QFETCH(QString, text);

    // One block and 5000 bytes make two boxes, so the cut stream fails only in its second box,
    // after the first has arrived intact.
    const QByteArray plain = randomBytes(kPlainBlockSize + 5000);
    // The "none" row keeps this random UUID, for which the service has no file.
    QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (stored == u"sealed")
        uuid = upload(plain, QStringLiteral("image"), user_);
    else if (stored == u"foreign")
        uuid = upload(plain, QStringLiteral("image"), randomUuid());
    else if (stored == u"cut") {
        // Sealed here with the correct key and identity, so the cut is the only thing wrong with
        // the stream.
        EncryptingUploadListener listener(sealing(user_), plain.size(), {});
        QByteArray stream;
        listener.onChunk(plain, stream);
        uuid = uploadRaw(stream.left(kCipherBlockSize + 1000), QStringLiteral("image"));
    } else if (stored == u"tiny") {
        uuid = uploadRaw(randomBytes(10), QStringLiteral("image"));
    }

    // A copy already there stays as it was.
    const QString target = QDir(dataDir()).filePath(QStringLiteral("target"));
    writeAll(target, "earlier copy");
    const Failure failure = failureOf([&] {
        await(downloadSealedFile(chat_, QStringLiteral("image"), uuid, outsider ? outsiderToken_ : token_,
                                 sealing(user_),
                                 DownloadDestination::file(dataDir(), QStringLiteral("target"))));
    });
    QCOMPARE(int(failure.kind()), kind);
    QVERIFY2(failure.text().contains(text), qPrintable(failure.text()));
    QCOMPARE(readAll(target), QByteArray("earlier copy"));
    // Nothing may lie beside the earlier copy, so a partly written file under another name would
    // also fail the test.
    QCOMPARE(filesBelow(dataDir()), QStringList{QStringLiteral("target")});
}

// The size is taken when the task is created, not when it is awaited: 3 * 524288 = 1572864 bytes
// are announced, 1000 are left to read, and the failure names both numbers.
void TestSealedTransfer::unreadableSourceFailsTheUpload() {
    const QString source = QDir(dataDir()).filePath(QStringLiteral("shrinking"));
    writeAll(source, randomBytes(3 * kPlainBlockSize));
    const QStringList before = storedServerFiles();

    bool done = false;
    auto task = uploadSealedFile(UploadSource::fromPath(source), QStringLiteral("file"), chat_, token_,
                                 sealing(user_), UploadProgress{{}, [&] { done = true; }});
    // The file loses most of its bytes after the upload has measured it.
    QVERIFY(QFile::resize(source, 1000));
    const Failure failure = failureOf([&] { await(std::move(task)); });
    QVERIFY2(failure.text().contains(QStringLiteral("ended after 1000 of its 1572864 bytes")),
             qPrintable(failure.text()));
    // The completion callback belongs to successful uploads only.
    QVERIFY(!done);
    // The service may drop the partial file a little after the client has failed, so the listing
    // is polled until it matches.
    QTRY_COMPARE(storedServerFiles(), before);
}

// The text must equal the service's reply exactly, with nothing added, because it is what the user
// gets to read.
void TestSealedTransfer::refusedUploadThrowsTheReplyText() {
    const Failure failure = failureOf([&] {
        await(uploadSealedFile(UploadSource::fromBytes(randomBytes(1000)), QStringLiteral("image"), chat_,
                               outsiderToken_, sealing(user_)));
    });
    QCOMPARE(failure.kind(), FailureKind::HttpStatus);
    QCOMPARE(failure.text(), QStringLiteral("Not a member of this chat"));
}

void TestSealedTransfer::namesFromOutsideStayInTheDataDir() {
    // The data directory sits two levels below a root that the names try to reach.
    QTemporaryDir root(scratchTemplate());
    // From here "../../escaped" would resolve to the root itself. The download must keep only the
    // last part of the name and write a/b/escaped.
    const QString dir = QDir(root.path()).filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(dir));
    // This is the file that "../../x" with the extension .jpg would reach from a/b.
    writeAll(QDir(root.path()).filePath(QStringLiteral("x.jpg")), "outside");

    const QByteArray plain = randomBytes(2000);
    const QString uuid = upload(plain, QStringLiteral("image"), user_);
    const DownloadResult result =
        await(downloadSealedFile(chat_, QStringLiteral("image"), uuid, token_, sealing(user_),
                                 DownloadDestination::file(dir, QStringLiteral("../../escaped"))));
    QCOMPARE(result.name, QStringLiteral("escaped"));
    QVERIFY(readAll(QDir(dir).filePath(QStringLiteral("escaped"))) == plain);

    // A message naming "../../x" neither finds the file above the data directory nor writes there.
    MessageRecord record = storedMessage(QStringLiteral("image"), user_);
    record.fileUuid = QStringLiteral("../../x");
    record.fileName = QStringLiteral("x.jpg");
    MediaPlace at{dir, token_, &window_, {}};
    const auto found = await(messageImage(std::make_shared<MediaCaches>(), at, chatRow(), record));
    QCOMPARE(found, std::optional<LocalCopy>());
    // The full listing shows that the download wrote only inside a/b and that the message lookup
    // added nothing anywhere.
    QCOMPARE(filesBelow(root.path()), (QStringList{QStringLiteral("a/b/escaped"), QStringLiteral("x.jpg")}));
    QCOMPARE(readAll(QDir(root.path()).filePath(QStringLiteral("x.jpg"))), QByteArray("outside"));
    QVERIFY(messageRow(record.messageUuid).value(QStringLiteral("LocalFile")).isNull());
}

void TestSealedTransfer::failedImageLookupChangesNothing_data() {
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QStringList>("dialogs");
    // A missing file is a known transient failure: its report is dropped.
    QTest::newRow("404") << true << QStringList{};
    QTest::newRow("403") << false << QStringList{QStringLiteral("mi:Not a member of this chat")};
}

void TestSealedTransfer::failedImageLookupChangesNothing() {
    QFETCH(bool, missing);
    QFETCH(QStringList, dialogs);

    const QString sender = randomUuid();
    const QByteArray plain = randomBytes(kPlainBlockSize + 1);
    MessageRecord record = storedMessage(QStringLiteral("image"), sender);
    // The two failures are made differently: the 404 row asks for a UUID that was never uploaded,
    // while the 403 row uploads a real file and then asks for it with the outsider's token.
    record.fileUuid = missing ? randomUuid() : upload(plain, QStringLiteral("image"), sender);
    record.fileName = QStringLiteral("Photo.PNG");
    auto caches = std::make_shared<MediaCaches>();

    const auto failed =
        await(messageImage(caches, place(missing ? token_ : outsiderToken_), chatRow(), record));
    QCOMPARE(failed, std::optional<LocalCopy>());
    QVERIFY(caches->imageCache.isEmpty());
    QVERIFY(messageRow(record.messageUuid).value(QStringLiteral("LocalFile")).isNull());
    QCOMPARE(filesBelow(dataDir()), QStringList());
    QTest::qWait(50); // the report comes after the frame
    QCOMPARE(dialogTexts(), dialogs);
    // The missing file cannot be fetched by a second try either, so only the refused row goes on.
    if (missing)
        return;

    // Nothing was remembered of the failure: the next lookup downloads.
    const QString name = *record.fileUuid + QStringLiteral(".png");
    // Caches and record are the same as before and only the token differs, so a remembered failure
    // would show as an empty result.
    const auto found = await(messageImage(caches, place(token_), chatRow(), record));
    QCOMPARE(found, std::optional<LocalCopy>(LocalCopy{QDir(dataDir()).filePath(name), std::nullopt}));
    QVERIFY(readAll(found->path) == plain);
    QCOMPARE(messageRow(record.messageUuid).value(QStringLiteral("LocalFile")).toString(), name);
    QCOMPARE(caches->imageCache.value(record.messageUuid).localFile, std::optional<QString>(name));
}

void TestSealedTransfer::localCopiesAreUsedWithoutTheNetwork_data() {
    QTest::addColumn<QString>("localFile"); // the record's LocalFile; "" for none
    QTest::addColumn<QString>("expected");  // the path returned, "<dir>/" for the data directory
    QTest::addColumn<QString>("stored");    // LocalFile in the row afterwards
    QTest::newRow("copy under its expected name") << ""
                                                  << "<dir>/<uuid>.jpg"
                                                  << "<uuid>.jpg";
    // The "full:" prefix marks a path outside the data directory, and the lookup returns it
    // without the prefix. The test creates no file there, and the row's LocalFile must stay unset.
    QTest::newRow("own message before its echo") << "full:/picked/by/user.jpg"
                                                 << "/picked/by/user.jpg"
                                                 << "";
}

void TestSealedTransfer::localCopiesAreUsedWithoutTheNetwork() {
    QFETCH(QString, localFile);
    QFETCH(QString, expected);
    QFETCH(QString, stored);

    // The file host has no such file, and the token is not valid: any download would fail.
    MessageRecord record = storedMessage(QStringLiteral("image"), user_);
    const QString uuid = randomUuid();
    record.fileUuid = uuid;
    record.fileName = QStringLiteral("Beach.JPG");
    if (!localFile.isEmpty())
        record.localFile = localFile;
    // Written for both rows, so the second one also shows that the record's own path wins over a
    // copy in the data directory.
    writeAll(QDir(dataDir()).filePath(uuid + QStringLiteral(".jpg")), "already here");

    // The text is taken by value because replace changes it in place. "<dir>/<uuid>.jpg" becomes
    // the full path of the file written above.
    const auto fill = [&](QString text) {
        return text.replace(QStringLiteral("<dir>"), dataDir()).replace(QStringLiteral("<uuid>"), uuid);
    };
    auto caches = std::make_shared<MediaCaches>();
    const auto found = await(messageImage(caches, place(QStringLiteral("0000")), chatRow(), record));
    QCOMPARE(found, std::optional<LocalCopy>(LocalCopy{fill(expected), std::nullopt}));
    QCOMPARE(messageRow(record.messageUuid).value(QStringLiteral("LocalFile")).toString(), fill(stored));
}

void TestSealedTransfer::memberAvatarFollowsAChangedAvatar() {
    const QString member = randomUuid();
    const QString oldAvatar = randomUuid();
    writeAll(QDir(dataDir()).filePath(oldAvatar), "old face");
    // The store first links the member to the old avatar, whose file exists, so a lookup that
    // trusted this row alone would return the old face.
    await(upsertAvatar(chat_, member, oldAvatar, oldAvatar, QVariant()));

    // The member's newest message names an avatar sealed under the member's own identity.
    const QByteArray face = randomBytes(3000);
    const quint64 order = ++order_;
    MessageRecord record = textRecord(chat_, member, order, qint64(1'700'000'000 + order));
    record.avatarUuid = upload(face, QStringLiteral("avatar"), member);
    await(storeMessage(record));

    auto caches = std::make_shared<MediaCaches>();
    const auto found = await(memberAvatar(caches, place(token_), chatRow(), member));
    const QString path = QDir(dataDir()).filePath(record.avatarUuid);
    QCOMPARE(found, std::optional<LocalCopy>(LocalCopy{path, std::nullopt}));
    QVERIFY(readAll(path) == face);
    const SqlRows rows = await(store_->db().query(
        QStringLiteral("select AvatarUUID, LocalAvatar from Avatar where ChatUUID=? and UserUUID=?"),
        sqlArgs(chat_, member)));
    // The existing row must be updated; a second one for the same member would leave two avatars
    // to choose from.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().value(QStringLiteral("AvatarUUID")).toString(), record.avatarUuid);
    QCOMPARE(rows.first().value(QStringLiteral("LocalAvatar")).toString(), record.avatarUuid);
    QCOMPARE(caches->memberAvatars.value(member).avatarUuid, record.avatarUuid);

    // The members screen's form finds the stored copy without the network; no entry gives none.
    auto membersCaches = std::make_shared<MediaCaches>();
    const auto listed =
        await(memberAvatar(membersCaches, place(QStringLiteral("0000")), chatRow(),
                           std::optional<MemberEntry>(MemberEntry{member, record.avatarUuid})));
    QCOMPARE(listed, found);
    QCOMPARE(await(memberAvatar(membersCaches, place(token_), chatRow(), std::optional<MemberEntry>())),
             std::optional<LocalCopy>());
}

void TestSealedTransfer::chatAvatarIsStoredAndCached() {
    // Two full blocks and 17 bytes, so the picture spans three boxes with a short last one.
    const QByteArray picture = randomBytes(kPlainBlockSize * 2 + 17);
    ChatRow row = chatRow();
    row.chatAvatarUuid = upload(picture, QStringLiteral("avatar"), user_);

    auto cache = std::make_shared<ChatAvatarCache>();
    QList<ChatRow> chatList{row};
    // Plays the part of a caller that keeps its own chat list: the lookup reports the stored name,
    // and the matching entry is updated. The name must reach this list, the cache and the chat's
    // row in the store.
    const auto onStored = [&](const QString& chatUuid, const QString& localName) {
        for (ChatRow& listed : chatList)
            if (listed.chatUuid == chatUuid)
                listed.localChatAvatar = localName;
    };
    const auto found = await(chatAvatar(place(token_), cache, row, onStored));
    const QString path = QDir(dataDir()).filePath(row.chatAvatarUuid);
    QCOMPARE(found, std::optional<LocalCopy>(LocalCopy{path, std::nullopt}));
    QVERIFY(readAll(path) == picture);
    QCOMPARE(chatList.first().localChatAvatar, std::optional<QString>(row.chatAvatarUuid));
    QCOMPARE(cache->value(chat_).localChatAvatar, std::optional<QString>(row.chatAvatarUuid));
    const std::optional<ChatRow> storedRow = await(findChat(chat_));
    QVERIFY(storedRow);
    QCOMPARE(storedRow->localChatAvatar, std::optional<QString>(row.chatAvatarUuid));
}

// Unlike a message image, whose 404 is dropped, a missing chat avatar is shown to the user. The
// same cache goes into both calls, so the second can tell that the failure was already reported.
void TestSealedTransfer::missingChatAvatarIsReportedOnce() {
    ChatRow row = chatRow();
    row.chatAvatarUuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    auto cache = std::make_shared<ChatAvatarCache>();
    // The chat list asks again on every redraw; the failure shows once.
    QCOMPARE(await(chatAvatar(place(token_), cache, row)), std::optional<LocalCopy>());
    QTRY_COMPARE(dialogTexts().size(), 1);
    QVERIFY2(dialogTexts().first().startsWith(QStringLiteral("mca:")), qPrintable(dialogTexts().first()));
    QCOMPARE(await(chatAvatar(place(token_), cache, row)), std::optional<LocalCopy>());
    // A dialog that must not appear cannot be polled for, so the test waits a fixed time in which
    // a second one would show.
    QTest::qWait(100);
    QCOMPARE(dialogTexts().size(), 1);
}

void TestSealedTransfer::videoDownloadStates_data() {
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<QStringList>("states");
    // Three equal boxes give 33, 66 and 100 percent. Then the file is entered while the percentage
    // is still set, and last the percentage is cleared.
    QTest::newRow("complete") << false << QStringList{"0", "33", "66", "100", "100 file", "file"};
    // Two boxes give steps of 50. The count reaches 100 even though the second box does not open,
    // and the final empty state shows that the failure cleared the entry.
    QTest::newRow("second box damaged") << true << QStringList{"0", "50", "100", ""};
}

void TestSealedTransfer::videoDownloadStates() {
    QFETCH(bool, damaged);
    QFETCH(QStringList, states);

    const QString sender = randomUuid();
    const QByteArray plain = randomBytes(3 * kPlainBlockSize);
    QByteArray stream;
    EncryptingUploadListener listener(sealing(sender), plain.size(), {});
    listener.onChunk(plain, stream);
    if (damaged) {
        // Leaves two whole boxes and flips one bit inside the second, so the first still opens and
        // the failure comes partway through the file.
        stream.truncate(2 * kCipherBlockSize);
        stream[kCipherBlockSize + 100] = char(stream[kCipherBlockSize + 100] ^ 1);
    }

    MessageRecord record = storedMessage(QStringLiteral("video"), sender);
    record.fileUuid = uploadRaw(stream, QStringLiteral("video"));
    record.fileName = QStringLiteral("clip.MP4");
    // The thumbnail is put in the row first to check that saving the video's LocalFile, or failing
    // to, does not erase it.
    record.localThumbnail = QStringLiteral("thumbnail-copy");
    await(updateMessageLocalFiles(chat_, record.messageUuid, std::nullopt, std::nullopt,
                                  record.localThumbnail, std::nullopt));

    auto caches = std::make_shared<MediaCaches>();
    QStringList seen;
    MediaPlace at = place(token_);
    // Each call reads the cache afresh, so an entry must be updated before the callback is made. A
    // missing entry reads as an empty one and is recorded as "".
    at.stateUpdated = [&] {
        const VideoCacheEntry entry = caches->videoCache.value(record.messageUuid);
        QStringList parts;
        if (entry.downloading)
            parts << QString::number(*entry.downloading);
        if (entry.localFile)
            parts << QStringLiteral("file");
        seen << parts.join(u' ');
    };
    // downloadVideo throws to its caller, whereas messageImage returns an empty result, so the
    // failure is caught here instead of being read from a dialog.
    const Failure failure = failureOf([&] { await(downloadVideo(caches, at, chatRow(), record)); });
    QCOMPARE(seen, states);

    const SqlRow row = messageRow(record.messageUuid);
    QCOMPARE(row.value(QStringLiteral("LocalThumbnail")).toString(), QStringLiteral("thumbnail-copy"));
    const QString name = *record.fileUuid + QStringLiteral(".mp4");
    if (damaged) {
        QCOMPARE(failure.kind(), FailureKind::Sealing);
        QVERIFY(row.value(QStringLiteral("LocalFile")).isNull());
        QCOMPARE(filesBelow(dataDir()), QStringList());
    } else {
        QCOMPARE(failure.text(), QStringLiteral("(no failure)"));
        QCOMPARE(row.value(QStringLiteral("LocalFile")).toString(), name);
        QVERIFY(readAll(QDir(dataDir()).filePath(name)) == plain);
    }
}

// The macro creates the QApplication before the test object, which is necessary because window_ is
// a widget held as a member.
QTEST_MAIN(TestSealedTransfer)
#include "tst_sealed_transfer.moc"
