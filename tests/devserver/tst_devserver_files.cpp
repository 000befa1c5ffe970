// The file and upload hosts of the local chat service over real TLS: streamed round trips,
// refusals that store nothing, and uploads cut short.
#include "devserver/service_client.h"

#include <QRandomGenerator>
#include <QTest>

using namespace vesk::testing;

namespace {

// Drives a real server process through its upload and file ports and checks both the replies and
// what ends up on disk. initTestCase starts one server that the tests share, and init gives each
// run, including each data row, a fresh owner, outsider and chat. An upload answers with the new
// file's UUID, which then goes into the download path /chat/kind/uuid. As stored files pile up in
// the shared folder, the refusal tests compare listings taken before and after instead of
// expecting an empty folder. The quota test starts a server of its own.
constexpr qint64 kMaxUpload = 8 * 1024 * 1024;

QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Fills whole 32-bit words, so size must be a multiple of 4: 5 MiB makes 1310720 words, while a
// remainder of one to three bytes would stay uninitialised.
QByteArray randomBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

class TestDevserverFiles : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void roundTripOfFiveMebibytes();
    void emptyFileRoundTrip();
    void uploadRefusals_data();
    void uploadRefusals();
    void bodiesWithoutLengthAreRefused_data();
    void bodiesWithoutLengthAreRefused();
    void downloadRefusals_data();
    void downloadRefusals();
    void uploadCutShortLeavesNothing();
    void uploadQuotaPerAccount();

private:
    // The counter goes up before use, so the addresses run files1, files2 and so on. They must
    // differ across the whole run because the server keeps its accounts between tests.
    Account newAccount() {
        Account account{QStringLiteral("files%1@example.org").arg(++accounts_), {}};
        account.token = server_.signIn(account.email);
        return account;
    }
    // A reply without ChatUUID gives an empty string and no failure here; it shows only in the
    // test that uses the chat.
    QString createChat(const Account& account) {
        return client_->verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), account.token}})
            .json()[QStringLiteral("ChatUUID")]
            .toString();
    }
    // Hidden files are listed too, so a partial upload kept under a dot name would also be
    // noticed. The names come back sorted, which lets two listings be compared directly.
    QStringList storedFiles() const {
        return QDir(QDir(server_.dataDir()).filePath(QStringLiteral("files")))
            .entryList(QDir::Files | QDir::Hidden);
    }

    DevServerProcess server_;
    // Null until initTestCase has started the server. Being declared after server_, it is
    // destroyed before it.
    std::unique_ptr<ServiceClient> client_;
    int accounts_ = 0;
    Account owner_;
    Account outsider_;
    QString chat_;
};

void TestDevserverFiles::initTestCase() {
    // The limit is a command line argument, so it must be set before start().
    server_.setExtraArguments({QStringLiteral("--max-upload-bytes"), QString::number(kMaxUpload)});
    // A failure here makes Qt Test skip the test functions, so none of them meets a null client_.
    QVERIFY2(server_.start(), qPrintable(server_.errorString()));
    client_ = std::make_unique<ServiceClient>(server_);
}

void TestDevserverFiles::init() {
    owner_ = newAccount();
    outsider_ = newAccount();
    chat_ = createChat(owner_);
}

void TestDevserverFiles::roundTripOfFiveMebibytes() {
    const QByteArray sealed = randomBytes(5 * 1024 * 1024);
    const HttpReply upload =
        client_->put(client_->uploadUrl(chat_, QStringLiteral("video"), owner_.token), sealed);
    QCOMPARE(upload.status, 200);
    const QString uuid = QString::fromUtf8(upload.body);
    // The reply body is the bare UUID text; text that does not parse gives a null QUuid.
    QVERIFY2(!QUuid::fromString(uuid).isNull(), upload.body.constData());

    const QString path = QStringLiteral("/%1/video/%2").arg(chat_, uuid);
    const HttpReply download = client_->get(client_->fileUrl(path, owner_.token));
    QCOMPARE(download.status, 200);
    QCOMPARE(download.contentLength, QByteArray::number(sealed.size()));
    QVERIFY(download.body == sealed);

    // Whoever joins the chat later reads it too.
    const Account joiner = newAccount();
    // The reply is not checked here. A join that failed would show in the next line, where the
    // download would not equal the uploaded bytes.
    client_->verb(QStringLiteral("JoinChat"), {{QStringLiteral("Token"), joiner.token},
                                               {QStringLiteral("ChatUUID"), chat_},
                                               {QStringLiteral("UserToken"), QString()}});
    QVERIFY(client_->get(client_->fileUrl(path, joiner.token)).body == sealed);
}

// Zero bytes is a valid upload: it gets a UUID like any other, and the download must state a
// length of 0 explicitly.
void TestDevserverFiles::emptyFileRoundTrip() {
    const HttpReply upload =
        client_->put(client_->uploadUrl(chat_, QStringLiteral("file"), owner_.token), QByteArray());
    QCOMPARE(upload.status, 200);
    const HttpReply download = client_->get(client_->fileUrl(
        QStringLiteral("/%1/file/%2").arg(chat_, QString::fromUtf8(upload.body)), owner_.token));
    QCOMPARE(download.status, 200);
    QCOMPARE(download.contentLength, QByteArray("0"));
    QCOMPARE(download.body, QByteArray());
}

// Qt Test calls this before init, when the accounts and chat of the coming run do not exist yet.
// The rows therefore hold words such as "owner" and "own", which uploadRefusals turns into real
// values. Each row departs from an acceptable request in one respect, so the status can be traced
// to it.
void TestDevserverFiles::uploadRefusals_data() {
    QTest::addColumn<QString>("who");
    QTest::addColumn<QString>("chat");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("status");
    QTest::newRow("unknown token") << "nobody"
                                   << "own"
                                   << "image" << qint64(1000) << 401;
    QTest::newRow("not a member") << "outsider"
                                  << "own"
                                  << "image" << qint64(1000) << 403;
    QTest::newRow("unknown kind") << "owner"
                                  << "own"
                                  << "sticker" << qint64(1000) << 400;
    QTest::newRow("kind with a path") << "owner"
                                      << "own"
                                      << "../image" << qint64(1000) << 400;
    // The form of the chat id is judged before membership: the answer is 400, not the 403 of a
    // chat the account is not in.
    QTest::newRow("ChatUUID ..") << "owner"
                                 << ".."
                                 << "image" << qint64(1000) << 400;
    // One byte past the limit: 8388608 + 1 = 8388609.
    QTest::newRow("over the size limit") << "owner"
                                         << "own"
                                         << "file" << kMaxUpload + 1 << 413;
}

void TestDevserverFiles::uploadRefusals() {
    QFETCH(QString, who);
    QFETCH(QString, chat);
    QFETCH(QString, kind);
    QFETCH(qint64, size);
    QFETCH(int, status);
    // Any word other than owner or outsider, here "nobody", falls through to a made-up token of 64
    // characters.
    const QString token = who == u"owner"      ? owner_.token
                          : who == u"outsider" ? outsider_.token
                                               : QString(64, u'f');
    const QStringList before = storedFiles();
    const HttpReply reply =
        client_->put(client_->uploadUrl(chat == u"own" ? chat_ : chat, kind, token), QByteArray(size, 'x'));
    QCOMPARE(reply.status, status);
    QVERIFY(!reply.body.isEmpty());
    QCOMPARE(storedFiles(), before);
}

// The framing text is pasted between the Host line and the blank line that ends the head, so a
// header in it must bring its own line break.
void TestDevserverFiles::bodiesWithoutLengthAreRefused_data() {
    QTest::addColumn<QByteArray>("framing");
    QTest::newRow("no Content-Length") << QByteArray();
    QTest::newRow("chunked") << QByteArray("Transfer-Encoding: chunked\r\n");
}

void TestDevserverFiles::bodiesWithoutLengthAreRefused() {
    QFETCH(QByteArray, framing);
    const QStringList before = storedFiles();
    // Written by hand, since an HTTP client would normally add the length itself. No body follows
    // the head, so the refusal has to come from the head alone.
    const QByteArray request = "PUT /?ChatUUID=" + chat_.toUtf8() +
                               "&Kind=file&Token=" + owner_.token.toUtf8() +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + framing + "\r\n";
    const auto [status, body] = rawRequest(server_, server_.ports().upload, request);
    QCOMPARE(status, 411);
    QVERIFY(body.contains("Content-Length"));
    QCOMPARE(storedFiles(), before);
}

// The braces are filled in by downloadRefusals, because the chat and the file are made after this
// runs.
void TestDevserverFiles::downloadRefusals_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("who");
    QTest::addColumn<int>("status");
    QTest::newRow("another kind") << "/{chat}/video/{file}"
                                  << "owner" << 404;
    QTest::newRow("unknown UUID") << "/{chat}/image/" + newUuid() << "owner" << 404;
    // The owner belongs to the other chat as well, so the answer is 404 for a file that is not
    // there and not 403 for lack of membership.
    QTest::newRow("another chat's file") << "/{other}/image/{file}"
                                         << "owner" << 404;
    QTest::newRow("not a member") << "/{chat}/image/{file}"
                                  << "outsider" << 403;
    QTest::newRow("unknown token") << "/{chat}/image/{file}"
                                   << "nobody" << 401;
    // Decodes to "..", which must be refused just like a chat id that is not a UUID.
    QTest::newRow("encoded ..") << "/%2e%2e/image/{file}"
                                << "owner" << 400;
    QTest::newRow("dot segments") << "/{chat}/image/../../devserver.db"
                                  << "owner" << 400;
    QTest::newRow("too few segments") << "/{chat}/{file}"
                                      << "owner" << 400;
}

void TestDevserverFiles::downloadRefusals() {
    QFETCH(QString, path);
    QFETCH(QString, who);
    QFETCH(int, status);
    const HttpReply upload =
        client_->put(client_->uploadUrl(chat_, QStringLiteral("image"), owner_.token), "sealed");
    QCOMPARE(upload.status, 200);
    // The arguments are evaluated for every row, so a second chat is made even where {other} does
    // not occur.
    const QString target = QString(path)
                               .replace(QStringLiteral("{chat}"), chat_)
                               .replace(QStringLiteral("{file}"), QString::fromUtf8(upload.body))
                               .replace(QStringLiteral("{other}"), createChat(owner_));
    const QString token = who == u"owner"      ? owner_.token
                          : who == u"outsider" ? outsider_.token
                                               : QString(64, u'0');
    // Raw, so that no client library tidies the path first.
    const QByteArray request =
        "GET " + target.toUtf8() + "?Token=" + token.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto [code, body] = rawRequest(server_, server_.ports().file, request);
    QCOMPARE(code, status);
    if (status == 404)
        QVERIFY(body.contains("Not Found"));
    QVERIFY(!body.isEmpty());
}

void TestDevserverFiles::uploadCutShortLeavesNothing() {
    const QStringList before = storedFiles();
    {
        QSslSocket socket;
        socket.setSslConfiguration(server_.sslConfiguration());
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server_.ports().upload);
        QVERIFY(socket.waitForEncrypted(10000));
        // Promises 1048576 bytes, of which 307200 are sent below, leaving the upload 741376 bytes
        // short.
        socket.write("PUT /?ChatUUID=" + chat_.toUtf8() + "&Kind=file&Token=" + owner_.token.toUtf8() +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n");
        socket.write(QByteArray(300 * 1024, 'x'));
        QVERIFY(socket.waitForBytesWritten(10000));
        // Bytes written have only left this process. The pause gives the service time to read
        // them, so that the abort falls in the middle of the upload.
        QTest::qWait(300);
        socket.abort();
    }
    // The service notices the lost connection in its own time, so this polls. The second look
    // after a pause catches a file that turns up late.
    QTRY_COMPARE(storedFiles(), before);
    QTest::qWait(300);
    QCOMPARE(storedFiles(), before);
    // The service goes on serving.
    QCOMPARE(client_->put(client_->uploadUrl(chat_, QStringLiteral("file"), owner_.token), "x").status, 200);
}

void TestDevserverFiles::uploadQuotaPerAccount() {
    // A separate server, because a quota of 1000 bytes would refuse the larger uploads of the
    // other tests.
    DevServerProcess server;
    server.setExtraArguments({QStringLiteral("--upload-quota-bytes"), QStringLiteral("1000")});
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ServiceClient client(server);
    // Each upload goes to a new chat, so the sums below hold for the account and not for one chat.
    const auto upload = [&](const QString& token, qint64 size) {
        const QString chat = client.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}})
                                 .json()[QStringLiteral("ChatUUID")]
                                 .toString();
        return client.put(client.uploadUrl(chat, QStringLiteral("file"), token), QByteArray(size, 'x'));
    };
    const QString first = server.signIn(QStringLiteral("quota1@example.org"));
    const QString second = server.signIn(QStringLiteral("quota2@example.org"));
    // QDir counts "." and ".." too, so only the difference between two counts means anything. A
    // new QDir is made for the second count because QDir caches its listing.
    const qint64 filesBefore = QDir(QDir(server.dataDir()).filePath(QStringLiteral("files"))).count();
    QCOMPARE(upload(first, 600).status, 200);
    // 600 + 400 = 1000 reaches the quota exactly and is still accepted; the next single byte is
    // refused.
    QCOMPARE(upload(first, 400).status, 200);
    const HttpReply over = upload(first, 1);
    QCOMPARE(over.status, 507);
    QVERIFY(over.body.contains("quota"));
    // The quota is the account's own: another account still has all of it.
    QCOMPARE(upload(second, 1000).status, 200);
    QCOMPARE(upload(second, 1).status, 507);
    // The three accepted uploads of 600, 400 and 1000 bytes are there; the two refused ones added
    // nothing.
    QCOMPARE(QDir(QDir(server.dataDir()).filePath(QStringLiteral("files"))).count(), filesBefore + 3);
}

QTEST_GUILESS_MAIN(TestDevserverFiles)
#include "tst_devserver_files.moc"
