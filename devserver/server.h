// The whole service: its state in the data directory, the four TLS hosts, and the client
// configuration it writes once they listen.
#pragma once

#include "options.h"

#include <memory>
#include <QLockFile>
#include <QObject>

namespace vesk::devserver {

class Admin;
class ApiHost;
class CodeMailbox;
class ConnectionGate;
class FileHost;
class HttpServer;
class NodeHub;
class ReportHost;
class RoomHub;
class Store;
class UploadHost;
class Verbs;

struct ListeningPorts {
    quint16 api = 0;
    quint16 file = 0;
    quint16 upload = 0;
    quint16 report = 0;
};

class DevServer : public QObject {
    Q_OBJECT
public:
    explicit DevServer(Options options, QObject* parent = nullptr);
    ~DevServer() override;

    // Opens the state, listens on every host and writes the client files. Returns false with
    // `error` set when any step fails; nothing listens then.
    bool start(QString* error);
    ListeningPorts ports() const;

private:
    void startOrThrow();

    Options options_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<CodeMailbox> mailbox_;
    std::unique_ptr<Verbs> verbs_;
    std::unique_ptr<NodeHub> nodes_;
    std::unique_ptr<RoomHub> rooms_;
    std::unique_ptr<Admin> admin_;
    std::unique_ptr<ApiHost> apiHost_;
    std::unique_ptr<FileHost> fileHost_;
    std::unique_ptr<UploadHost> uploadHost_;
    std::unique_ptr<ReportHost> reportHost_;
    // Counts the connections of the four hosts, which go before it.
    std::unique_ptr<ConnectionGate> gate_;
    std::unique_ptr<HttpServer> api_;
    std::unique_ptr<HttpServer> file_;
    std::unique_ptr<HttpServer> upload_;
    std::unique_ptr<HttpServer> report_;
};

} // namespace vesk::devserver
