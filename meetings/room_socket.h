// The room socket of a meeting: the connect with its time-out, the ping, and the frames, which are
// handled strictly one after another.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <qcorotask.h>
#include <utility>

class QWebSocket;

namespace vesk {

class RoomSocket : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds ApiTimeout{10000};
    static constexpr std::chrono::milliseconds SocketPingInterval{10000};

    explicit RoomSocket(QObject* parent = nullptr);
    ~RoomSocket() override;

    // Handles one text frame; a failure ends the meeting ("riwl:").
    std::function<QCoro::Task<void>(QString text)> onFrame;
    // The first failure of the socket or of a frame, tagged.
    std::function<void(const QString& text)> onFailure;
    // Writes a text frame in place of the socket (tests).
    std::function<void(const QString& text)> sendFrame;

    QPointer<QWebSocket> socket() const { return socket_; }
    // The UUID of this page's room connection.
    const QString& sessionUuid() const { return sessionUuid_; }

    // Connects to the chat's room; false when the socket closed meanwhile. Throws when it does
    // not connect within ApiTimeout.
    QCoro::Task<bool> open(QString token, QString chatUuid);
    // Handles the frames kept since the socket opened, and those that follow.
    void listen();
    void write(const QString& text);
    // No frame is handled or reported from now on.
    void stop() { closing_ = true; }
    bool closing() const { return closing_; }
    // Stops, closes the socket and waits for its close and for the frame being handled.
    QCoro::Task<void> close();

signals:
    void framesDrained();

private:
    void onData(const QString& frame, bool binary);
    void onError();
    void onDone();
    void sendPing();
    QCoro::Task<void> pumpFrames();

    QPointer<QWebSocket> socket_;
    QString sessionUuid_;
    QQueue<std::pair<QString, bool>> frames_;
    bool pumping_ = false;
    bool listening_ = false; // frames are handled (they are kept from the socket's start)
    bool stopped_ = false;   // the socket failed or closed: no more frames
    bool closing_ = false;   // the meeting's teardown began
    bool pongMissing_ = false;
    QTimer pingTimer_;
};

} // namespace vesk
