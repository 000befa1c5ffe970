// The node socket: the client's one live connection to the server. The server delivers every
// member's frames on it and echoes the device's own; the client acknowledges what it stored.
//
// It is kept connected (10 s connect deadline, 10 s ping, a new connect 3 s after a failure or a
// close), and every connect first brings the newest page of every chat into the store.
#pragma once

#include <chrono>
#include <functional>
#include <QAbstractSocket>
#include <qcorotask.h>
#include <QString>

class QWebSocket;

namespace vesk {

class HomeState;

inline constexpr std::chrono::milliseconds kNodeConnectDeadline{10000};
inline constexpr std::chrono::milliseconds kNodePingInterval{10000};
// The longest frame text that sendFrame writes, in UTF-16 code units.
inline constexpr qsizetype kMaxFrameLength = 30720;

// Writes a text frame to the socket that delivered the frame being handled.
using FrameWriter = std::function<void(const QString&)>;

// Connects for the signed-in account, fetches the newest pages, marks the state connected and
// subscribes to the socket. A failure up to the fetch is reported with "3:" and a new connect
// follows after the home state's reconnect delay; what can escape is a failure after that.
QCoro::Task<void> connectNodeSocket(HomeState& home);

// Stores the newest page of every chat of the chat list, then reloads the chat list.
QCoro::Task<void> fetchLastPages(HomeState& home);

// One received frame in its own task: handles it, then raises a toast when one is due. A failure
// is reported with "5:".
QCoro::Task<void> onNodeSocketData(HomeState& home, QString frame, FrameWriter write);
// Reports "1:", the error, ":" and the close reason.
void onNodeSocketError(HomeState& home, QWebSocket& socket);
// The socket has closed: reports a close reason with "2:", marks the state updating, publishes it
// and connects again after the reconnect delay.
void onNodeSocketDone(HomeState& home, QWebSocket& socket);

// An echo of an own frame (empty Payload) is published and neither stored nor acknowledged. Any
// other frame is decoded, stored when its chat is on the device, previewed and published when new,
// and acknowledged once all of that came through; a failure skips the acknowledgement.
QCoro::Task<void> handleNodeFrame(HomeState& home, QString frame, FrameWriter write);

} // namespace vesk
