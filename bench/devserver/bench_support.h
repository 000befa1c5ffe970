// What the local chat service's benchmarks share: blocking verbs and the service's resource use.
#pragma once

#include "devserver/devserver_process.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <unistd.h>

namespace vesk::bench {

inline QByteArray apiGet(const testing::DevServerProcess& server, const QString& pathAndQuery) {
    QNetworkRequest request(QUrl(QStringLiteral("https://%1%2").arg(server.apiHost(), pathAndQuery)));
    request.setSslConfiguration(server.sslConfiguration());
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->readAll();
}

// The service's resident memory now and at its peak, in KiB, from /proc.
inline std::pair<qint64, qint64> residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    qint64 rss = 0, peak = 0;
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toLongLong();
            else if (line.startsWith("VmHWM:"))
                peak = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return {rss, peak};
}

// Sets the service's peak resident size (VmHWM) back to its current size, so that the next reading
// of the peak belongs to what happened since. False when the kernel refuses.
inline bool resetPeak(qint64 pid) {
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// CPU seconds the service has used, user and system together.
inline double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

inline bool openSocket(QWebSocket& socket, const testing::DevServerProcess& server,
                       const QString& pathAndQuery) {
    socket.setSslConfiguration(server.sslConfiguration());
    QEventLoop loop;
    QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QWebSocket::disconnected, &loop, &QEventLoop::quit);
    socket.open(QUrl(QStringLiteral("wss://%1%2").arg(server.apiHost(), pathAndQuery)));
    loop.exec();
    return socket.state() == QAbstractSocket::ConnectedState;
}

} // namespace vesk::bench
