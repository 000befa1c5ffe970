/*
 * Assembles the service from its options and holds its parts for as long as it runs. start()
 * prepares the data folder, takes its lock, opens the stored state, builds the hosts on top of it,
 * opens the four ports and finally writes the configuration for clients. The parts refer to each
 * other by reference, so they are built from the store upwards, and the destructor takes the
 * servers down first. ports() is valid only after start() has returned true.
 */
#include "server.h"

#include "admin.h"
#include "api_host.h"
#include "client_config.h"
#include "code_mailbox.h"
#include "file_host.h"
#include "files.h"
#include "http.h"
#include "node_hub.h"
#include "report_host.h"
#include "room_hub.h"
#include "store.h"
#include "tls.h"
#include "upload_host.h"
#include "verbs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace vesk::devserver {

namespace {

QString hostPort(const QString& host, quint16 port) {
    return host + u':' + QString::number(port);
}

} // namespace

DevServer::DevServer(Options options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

DevServer::~DevServer() {
    // The hosts go first, so that no connection outlives the state it works on.
    api_.reset();
    file_.reset();
    upload_.reset();
    report_.reset();
    // The API host holds references to both hubs, so it goes before them; the hubs in turn use the
    // store, which is still there.
    apiHost_.reset();
    nodes_.reset();
    rooms_.reset();
}

// Turns exceptions from any step into a message. The servers are dropped on failure, so that a
// port opened before the failing one doesn't stay open; the lock and the store remain held until
// this object is destroyed or they are replaced.
bool DevServer::start(QString* error) {
    try {
        startOrThrow();
        return true;
    } catch (const std::exception& failure) {
        *error = QString::fromUtf8(failure.what());
        api_.reset();
        file_.reset();
        upload_.reset();
        report_.reset();
        return false;
    }
}

void DevServer::startOrThrow() {
    // Made absolute, so later steps don't depend on the working directory.
    const QDir dir(QDir(options_.dataDir).absolutePath());
    const QString filesDir = dir.filePath(QStringLiteral("files"));
    if (!QDir().mkpath(dir.path()) || !QDir().mkpath(filesDir))
        throw std::runtime_error("cannot make the data directory " + dir.path().toStdString());
    // Tokens, sign-in codes and sealed files are the owner's only, also in a folder made by an
    // earlier version.
    const auto ownerOnly = [](const QString& path, QFileDevice::Permissions permissions) {
        // On a first start the files don't exist yet and are skipped; for those that do, failing
        // to narrow the permissions stops the start.
        if (QFileInfo::exists(path) && !QFile::setPermissions(path, permissions))
            throw std::runtime_error("cannot make " + path.toStdString() + " owner-only");
    };
    // The execute bit is what lets the owner enter a folder; the files below do without it.
    const auto folder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto file = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    ownerOnly(dir.path(), folder);
    ownerOnly(filesDir, folder);
    for (const char* name : {"devserver.db", "devserver.db-wal", "devserver.db-shm", "codes.txt"})
        ownerOnly(dir.filePath(QString::fromLatin1(name)), file);

    lock_ = std::make_unique<QLockFile>(dir.filePath(QStringLiteral("devserver.lock")));
    // By default QLockFile treats a lock older than 30 seconds as stale. This one is held for as
    // long as the service runs, so expiry by age is switched off.
    lock_->setStaleLockTime(0);
    // Doesn't wait: a second service on the same folder fails at once.
    if (!lock_->tryLock(0))
        throw std::runtime_error("another devserver uses " + dir.path().toStdString());

    // The database is opened and leftovers are removed only under the lock, so that this can't
    // disturb another service working in the same folder.
    store_ = std::make_unique<Store>(dir.filePath(QStringLiteral("devserver.db")));
    UploadHost::removeLeftovers(filesDir);
    const TlsSetup tls = loadOrCreateTls(dir.filePath(QStringLiteral("tls")));
    // A secret given as an option wins, and the file is then neither read nor made; the same holds
    // for the admin secret.
    const QByteArray turnSecret = options_.turnSecret.isEmpty()
                                      ? loadOrCreateSecret(dir.filePath(QStringLiteral("turn-secret")))
                                      : options_.turnSecret.toUtf8();
    const QByteArray adminSecret = options_.adminSecret.isEmpty()
                                       ? loadOrCreateSecret(dir.filePath(QStringLiteral("admin-secret")))
                                       : options_.adminSecret.toUtf8();

    mailbox_ = std::make_unique<CodeMailbox>(dir.filePath(QStringLiteral("codes.txt")));
    store_->setTokenLifetime(options_.tokenLifetimeSeconds);
    VerbSettings verbSettings;
    verbSettings.noCodeEmailDomain = options_.noCodeEmailDomain;
    verbSettings.maxReplyBytes = options_.maxReplyBytes;
    verbSettings.codesPerAddress = options_.codesPerAddress;
    verbSettings.codesPerEmail = options_.codesPerEmail;
    verbSettings.guessesPerAddress = options_.guessesPerAddress;
    verbSettings.guessesPerEmail = options_.guessesPerEmail;
    // From here each part keeps to those made before it: the verbs need the store and mailbox, the
    // admin part the node hub, and the API host all of them.
    verbs_ = std::make_unique<Verbs>(*store_, *mailbox_, verbSettings);
    nodes_ = std::make_unique<NodeHub>(*store_, options_.maxSocketBacklogBytes);
    rooms_ = std::make_unique<RoomHub>(*store_, TurnSettings{turnSecret, options_.turnTtlSeconds},
                                       options_.maxSocketBacklogBytes);
    admin_ = std::make_unique<Admin>(*store_, *nodes_, adminSecret);
    apiHost_ = std::make_unique<ApiHost>(*verbs_, *nodes_, *rooms_, *admin_);
    fileHost_ = std::make_unique<FileHost>(*store_, filesDir);
    uploadHost_ =
        std::make_unique<UploadHost>(*store_, filesDir, options_.maxUploadBytes, options_.uploadQuotaBytes);
    reportHost_ = std::make_unique<ReportHost>(*store_);

    ConnectionLimits limits;
    limits.maxTotal = options_.maxConnections;
    limits.maxPerAddress = options_.maxConnectionsPerAddress;
    limits.handshakeTimeoutMs = options_.handshakeTimeoutMs;
    limits.headTimeoutMs = options_.headTimeoutMs;
    // One gate is shared by the four servers, so the connection limits apply to them together and
    // not to each port.
    gate_ = std::make_unique<ConnectionGate>(limits);
    api_ = std::make_unique<HttpServer>(QStringLiteral("API"), *apiHost_, tls.server, *gate_);
    file_ = std::make_unique<HttpServer>(QStringLiteral("file"), *fileHost_, tls.server, *gate_);
    upload_ = std::make_unique<HttpServer>(QStringLiteral("upload"), *uploadHost_, tls.server, *gate_);
    report_ = std::make_unique<HttpServer>(QStringLiteral("report"), *reportHost_, tls.server, *gate_);
    QString error;
    // Stops at the first port that can't be opened; start() then closes those already open.
    if (!api_->listen(options_.apiPort, &error) || !file_->listen(options_.filePort, &error) ||
        !upload_->listen(options_.uploadPort, &error) || !report_->listen(options_.reportPort, &error))
        throw std::runtime_error(error.toStdString());

    const QString local = QStringLiteral("127.0.0.1");
    ClientConfig config;
    // The ports are asked from the servers and not from the options, since an option of 0 stands
    // for a port picked while listening.
    config.apiHost = hostPort(local, api_->port());
    config.reportHost = hostPort(local, report_->port());
    config.fileHost = hostPort(local, file_->port());
    config.uploadHost = hostPort(local, upload_->port());
    // The fallback includes the API port, and the licences address below is built from this value,
    // so it has to be set first.
    config.websiteHost = options_.websiteHost.isEmpty() ? config.apiHost : options_.websiteHost;
    config.turnHost = hostPort(options_.turnHost, options_.turnPort);
    config.stunHost = hostPort(options_.stunHost.isEmpty() ? options_.turnHost : options_.stunHost,
                               options_.stunPort == 0 ? options_.turnPort : options_.stunPort);
    config.openSourceLicencesUrl = options_.licencesUrl.isEmpty()
                                       ? QStringLiteral("https://%1/licences.html").arg(config.websiteHost)
                                       : options_.licencesUrl;
    config.noCodeEmailDomain = options_.noCodeEmailDomain;
    // Comes last, so the configuration is written only once all four ports are open and their
    // final numbers are known.
    writeClientConfig(dir.path(), config, tls.caPem);
}

// Uses the servers without a check; before a successful start() they don't exist.
ListeningPorts DevServer::ports() const {
    return ListeningPorts{api_->port(), file_->port(), upload_->port(), report_->port()};
}

} // namespace vesk::devserver
