// The local chat service keeps its state across restarts and crashes, and writes the client
// configuration for the ports it actually listens on.
#include "devserver/service_client.h"

#include <QSettings>
#include <QTest>

using namespace vesk::testing;

// Starts the server on a data folder, changes its state, and looks at what is left on disk or
// after another start. Each test makes its own temporary folder and declares it before the server,
// so the folder outlives the process using it. Stopping, killing and starting again happen on the
// same DevServerProcess object, which therefore comes back to the same folder. Clients are made
// anew after a restart.
class TestDevserverRestart : public QObject {
    Q_OBJECT

private slots:
    void stateSurvivesARestart();
    void aCrashMidUploadLeavesNoTrace();
    void oneServicePerDataDirectory();
    void stateIsOwnerOnly_data();
    void stateIsOwnerOnly();
};

namespace {

// A file that cannot be opened reads as empty, so a caller has to check the content before
// comparing two reads.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed check leaves only this function; Qt Test records the failure, but the calling test
// carries on.
void checkClientConfig(const DevServerProcess& server) {
    const QSettings config(server.configPath(), QSettings::IniFormat);
    QCOMPARE(config.value(QStringLiteral("ApiHost")).toString(), server.apiHost());
    QCOMPARE(config.value(QStringLiteral("FileHost")).toString(), server.fileHost());
    QCOMPARE(config.value(QStringLiteral("UploadHost")).toString(), server.uploadHost());
    QCOMPARE(config.value(QStringLiteral("ReportHost")).toString(), server.reportHost());
    // The file must hold an absolute path, so that it can be resolved from any working directory.
    QCOMPARE(config.value(QStringLiteral("CaFile")).toString(),
             QFileInfo(server.caPath()).absoluteFilePath());
    QCOMPARE(config.value(QStringLiteral("NoCodeEmailDomain")).toString(), QStringLiteral("vesk.test"));
    // The TURN and STUN addresses are compared with fixed text, unlike the four hosts above, which
    // follow the running server.
    QCOMPARE(config.value(QStringLiteral("TurnHost")).toString(), QStringLiteral("127.0.0.1:3478"));
    QCOMPARE(config.value(QStringLiteral("StunHost")).toString(), QStringLiteral("127.0.0.1:3478"));
}

} // namespace

void TestDevserverRestart::stateSurvivesARestart() {
    QTemporaryDir dir;
    DevServerProcess server(dir.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    checkClientConfig(server);
    const QByteArray ca = readAll(server.caPath());
    // Also rules out an empty read, without which the comparison after the restart could pass on
    // two unreadable files.
    QVERIFY(ca.startsWith("-----BEGIN CERTIFICATE-----"));

    QString chat, userId, fileUuid;
    const QString token = server.signIn(QStringLiteral("keeper@example.org"));
    const QString message = orderedUuid(42);
    {
        ServiceClient client(server);
        const QJsonObject created =
            client.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}}).json().object();
        chat = created[QStringLiteral("ChatUUID")].toString();
        userId = created[QStringLiteral("UserUUID")].toString();
        SocketClient node;
        QUrl url = ServiceClient::url(
            server.apiHost(), QStringLiteral("/qo/node/ws"),
            {{QStringLiteral("Token"), token},
             {QStringLiteral("Device"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
        // A WebSocket over TLS needs the wss scheme.
        url.setScheme(QStringLiteral("wss"));
        QVERIFY(node.open(url, server.sslConfiguration()));
        node.send(frameObject(message, chat, userId, QStringLiteral("5ea1ed")));
        // Waits for a frame to come back, so that the service is not stopped before it has dealt
        // with the message.
        QVERIFY(node.next());
        const HttpReply upload =
            client.put(client.uploadUrl(chat, QStringLiteral("avatar"), token), "sealed avatar");
        QCOMPARE(upload.status, 200);
        fileUuid = QString::fromUtf8(upload.body);
    }

    server.stop();
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // The service may listen on other ports this time, so the configuration is checked against the
    // new ones.
    checkClientConfig(server);
    // The certificate must be the same as before, or clients that already trust it could no longer
    // connect.
    QCOMPARE(readAll(server.caPath()), ca);

    ServiceClient client(server);
    // The token from before the restart still works without signing in again.
    QCOMPARE(client.verb(QStringLiteral("Auth"), {{QStringLiteral("Token"), token}}).status, 200);
    QCOMPARE(client
                 .verb(QStringLiteral("GetChat"),
                       {{QStringLiteral("Token"), token}, {QStringLiteral("ChatUUID"), chat}})
                 .json()[QStringLiteral("UserUUID")]
                 .toString(),
             userId);
    const QJsonArray pages = client
                                 .postVerb(QStringLiteral("LastPageMessages"),
                                           {{QStringLiteral("Token"), token}}, "[\"" + chat.toUtf8() + "\"]")
                                 .json()
                                 .array();
    // Must hold before pages[0] is used below.
    QCOMPARE(pages.size(), 1);
    // Exactly one message, equal field by field to the one sent before the restart.
    QCOMPARE(pages[0][QStringLiteral("Messages")].toArray(),
             QJsonArray{frameObject(message, chat, userId, QStringLiteral("5ea1ed"))});
    QCOMPARE(client.get(client.fileUrl(QStringLiteral("/%1/avatar/%2").arg(chat, fileUuid), token)).body,
             QByteArray("sealed avatar"));
}

void TestDevserverRestart::aCrashMidUploadLeavesNoTrace() {
    QTemporaryDir dir;
    DevServerProcess server(dir.path());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString token = server.signIn(QStringLiteral("crash@example.org"));
    ServiceClient client(server);
    const QString chat = client.verb(QStringLiteral("CreateChat"), {{QStringLiteral("Token"), token}})
                             .json()[QStringLiteral("ChatUUID")]
                             .toString();
    const QDir files(dir.filePath(QStringLiteral("files")));

    QSslSocket socket;
    socket.setSslConfiguration(server.sslConfiguration());
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.ports().upload);
    QVERIFY(socket.waitForEncrypted(10000));
    // Announces 10000000 bytes and sends 1048576, so the upload is still open when the process is
    // killed.
    socket.write("PUT /?ChatUUID=" + chat.toUtf8() + "&Kind=file&Token=" + token.toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10000000\r\n\r\n" +
                 QByteArray(1024 * 1024, 'x'));
    QVERIFY(socket.waitForBytesWritten(10000));
    QTest::qWait(300);
    // Unlike stop(), a kill leaves the process no chance to tidy up, so the check waits until the
    // next start.
    server.kill();

    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QCOMPARE(files.entryList(QDir::Files | QDir::Hidden), QStringList());
    ServiceClient after(server);
    QCOMPARE(after.put(after.uploadUrl(chat, QStringLiteral("file"), token), "whole").status, 200);
    // Only the whole upload is there, which also shows that no partial file came back after the
    // start.
    QCOMPARE(files.entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestDevserverRestart::oneServicePerDataDirectory() {
    QTemporaryDir dir;
    DevServerProcess first(dir.path());
    QVERIFY2(first.start(), qPrintable(first.errorString()));
    DevServerProcess second(dir.path());
    QVERIFY(!second.start());
    // Checks the reason as well, since a start can fail for other causes. The first service must
    // be unharmed by the attempt.
    QVERIFY2(second.errorString().contains(QStringLiteral("another devserver")),
             qPrintable(second.errorString()));
    QVERIFY(first.isRunning());
}

void TestDevserverRestart::stateIsOwnerOnly_data() {
    QTest::addColumn<bool>("madeOpenBefore");
    QTest::newRow("a new data folder") << false;
    QTest::newRow("a folder left open by an earlier start") << true;
}

void TestDevserverRestart::stateIsOwnerOnly() {
    QFETCH(bool, madeOpenBefore);
    QTemporaryDir parent;
    // A folder inside the temporary one, because QTemporaryDir already makes its own folder
    // private. This one is left for the service to create unless the row makes it beforehand.
    const QString dir = QDir(parent.path()).filePath(QStringLiteral("state"));
    const auto path = [&](const char* name) { return QDir(dir).filePath(QString::fromLatin1(name)); };
    // In octal 0644; with the execute bits added for the folder below, 0755.
    const auto open =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (madeOpenBefore) {
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(QFile::setPermissions(dir, open | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                               QFileDevice::ExeOther));
        // Empty files with wide permissions stand ready, so the service has to narrow existing
        // files as well as create new ones with the right mode.
        for (const char* name : {"codes.txt", "devserver.db"}) {
            QFile file(path(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(file.setPermissions(open));
        }
    }
    DevServerProcess server(dir);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Gives the service something to store before its files are examined.
    QVERIFY(!server.signIn(QStringLiteral("private@example.org")).isEmpty());
    // In octal 0700 for folders and, on the next line, 0600 for files.
    const auto folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // On a folder of the same user, Qt reports hex 7700; clearing the user bits leaves 7000, which
    // equals the expected value.
    const auto mode = [](const QString& target) {
        // The owner's bits show twice in Qt's permissions: as owner and as user.
        return QFileInfo(target).permissions() &
               ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    };
    QCOMPARE(mode(dir), folder);
    QCOMPARE(mode(path("files")), folder);
    // The server is still running here, which matters for the -wal file: SQLite normally removes
    // it when the last connection closes.
    for (const char* name : {"devserver.db", "devserver.db-wal", "codes.txt"}) {
        QVERIFY2(QFileInfo::exists(path(name)), name);
        QVERIFY2(mode(path(name)) == file, name);
    }
}

QTEST_GUILESS_MAIN(TestDevserverRestart)
#include "tst_devserver_restart.moc"
