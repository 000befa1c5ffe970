// The node socket: the client's one live connection to the server. The server delivers every
// member's frames on it and echoes the device's own; the client acknowledges what it stored.
//
// A link opens with a 10 s deadline and pings every 10 s; a link whose server stops answering a ping
// is aborted. Frames and errors that arrive before the owner subscribes are kept, so that nothing
// received while the newest pages load is lost, and the end of the link is reported once.
#pragma once

#include <QAbstractSocket>

// After a Qt header: moc cannot parse <chrono> on its own.
#include <chrono>
#include <QAbstractSocket>
#include <qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace vesk {

enum class FailureKind;

inline constexpr std::chrono::milliseconds kNodeConnectDeadline{10000};
inline constexpr std::chrono::milliseconds kNodePingInterval{10000};
// The longest frame text that is written to the link, in UTF-16 code units.
inline constexpr qsizetype kMaxFrameLength = 30720;

FailureKind socketFailureKind(QAbstractSocket::SocketError error);

class NodeLink : public QObject {
    Q_OBJECT
public:
    explicit NodeLink(QObject* parent = nullptr);
    ~NodeLink() override;

    // Opens the socket and waits for the handshake, at most `deadline`. Throws Failure: Timeout
    // when the deadline passes, HttpStatus when the server answers the handshake with a status
    // (a refused token), else Socket or Tls.
    QCoro::Task<void> open(QUrl address, std::chrono::milliseconds deadline = kNodeConnectDeadline);

    // Starts delivering: the kept frames and errors first, then each as it comes; an end that
    // came before is reported now.
    void subscribe();
    void send(const QString& frame);
    // Closes the connection; no end is reported afterwards.
    void shutDown();

    bool isConnected() const;
    QString errorText() const;
    QAbstractSocket::SocketError error() const;
    QString closeReason() const;
    // The status with which the server answered the handshake, or 0.
    int refusedStatus() const { return refusedStatus_; }
    QWebSocket* socket() const { return socket_; }

signals:
    void frameReceived(const QString& frame);
    void failed();
    void ended();

private:
    void errorEvent(QAbstractSocket::SocketError error);
    void end();
    void ping();

    QPointer<QWebSocket> socket_;
    QTimer ping_;
    QStringList early_;
    int earlyErrors_ = 0;
    bool subscribed_ = false;
    bool closed_ = false;
    bool ended_ = false;
    bool quiet_ = false;
    bool pongSeen_ = true;
    int refusedStatus_ = 0;
};

} // namespace vesk
