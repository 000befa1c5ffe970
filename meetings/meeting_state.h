// The meeting side of a chat's video meeting: the room socket and its signals, the peer mesh with
// the local media and the videos shown, and the end of the meeting after the first error.
#pragma once

#include "peer_mesh.h"
#include "room_signals.h"
#include "room_socket.h"

#include "model/chat_row.h"
#include "platform/keep_awake.h"
#include "platform/webrtc.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <qcorotask.h>

namespace vesk {

enum class VideoFit { Cover, Contain };

// What the page shares with the meeting: the account token and the chat.
struct MeetingParams {
    QString token;
    ChatRow chat;
};

// The operations of the page around the meeting, replaceable in tests. Unset ones use the engine's:
// the error dialog on the page, the page's navigator.
struct MeetingHooks {
    std::function<QCoro::Task<void>(QString text)> showError; // completes when the dialog is closed
    std::function<void()> closeChatSheet;
    std::function<void()> closePage;
    // Writes a text frame in place of the room socket.
    std::function<void(const QString& text)> sendFrame;
};

class MeetingState : public QObject {
    Q_OBJECT
public:
    explicit MeetingState(MeetingParams params, MeetingHooks hooks = {}, QObject* parent = nullptr);
    ~MeetingState() override;

    const MeetingParams& params() const { return params_; }

    bool connecting = true;
    // The connections and the videos: localStream, peers, thumbnailRenderers, mainRenderer, mainViewId.
    PeerMesh mesh;
    // The room socket, with the UUID of this page's room connection.
    RoomSocket room;
    bool ending = false;
    QString facingMode = QStringLiteral("user");
    std::optional<VideoFit> fitOverride;
    bool chatSheetOpen = false;
    // Where the error dialog opens and whose navigator the page is on.
    QPointer<QWidget> context;

    QCoro::Task<void> startMeeting();
    QCoro::Task<void> connectRoomSocket();
    // Handles one text frame of the room socket; `write` sends a text frame on it. Throws on any failure.
    QCoro::Task<void> handleRoomSignal(QString text, std::function<void(const QString&)> write);
    void sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate);
    QCoro::Task<void> onPeerTrack(QString memberId, webrtc::TrackEvent event);
    void onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection);
    // Puts a thumbnail into the main view and the main video at the end of the thumbnails.
    void selectMainVideo(const QString& key);
    void reportMeetingError(const QString& text);
    QCoro::Task<void> closeMeetingAfterError(QString text);
    QCoro::Task<void> meetingTeardown();

    void stateUpdated() { emit changed(); }

signals:
    void changed();
    void tornDown();

private:
    void markRoomConnected();

    MeetingParams params_;
    MeetingHooks hooks_;
    RoomSignals signalling_;
};

} // namespace vesk
