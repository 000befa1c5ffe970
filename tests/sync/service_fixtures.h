// Accounts on the local chat service: "alice" is this device (the home state and its store), the
// other members are raw node sockets that seal their own frames.
#pragma once

#include "devserver/service_client.h"
#include "sync_fixtures.h"

namespace vesk::test {

inline QUrl nodeSocketUrl(const vesk::testing::DevServerProcess& server, const QString& token,
                          const QString& device) {
    return QUrl(
        QStringLiteral("wss://%1/qo/node/ws?Token=%2&Device=%3").arg(server.apiHost(), token, device));
}

// Points the client at the service. The CA file is read once per run, at the first TLS use, and the
// service keeps its CA across restarts.
inline void useService(const vesk::testing::DevServerProcess& server) {
    setAppConfig(AppConfig::fromFile(server.configPath()));
}

} // namespace vesk::test
