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
#include <QTimer>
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
    // The share-source picker: the id of the screen or window to share, or nothing when closed.
    std::function<QCoro::Task<std::optional<QString>>()> pickShareSource;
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
    // A switch between the camera and a shared screen or window is running; presses meanwhile are
    // ignored.
    bool switching = false;

    QCoro::Task<void> startMeeting();
    QCoro::Task<void> connectRoomSocket();
    // Handles one text frame of the room socket; `write` sends a text frame on it. Throws on any failure.
    QCoro::Task<void> handleRoomSignal(QString text, std::function<void(const QString&)> write);
    void sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate);
    QCoro::Task<void> onPeerTrack(QString memberId, webrtc::TrackEvent event);
    void onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection);
    // Puts a thumbnail into the main view and the main video at the end of the thumbnails.
    void selectMainVideo(const QString& key);
    // The main video's fit: the opposite of the automatic one first, then cover and contain in turn.
    void cycleMainVideoFit();
    // The switch action: to a screen or window the user picks, or back to the camera. A failure is
    // shown without a tag and the meeting goes on with what it sent before.
    QCoro::Task<void> switchCameraOrScreen();
    // The switch itself; throws. The new media is taken first and the old video goes only once the
    // new one is sent; the microphone track stays the same throughout.
    QCoro::Task<void> toggleScreenShareDesktop();
    void leaveMeeting();
    void reportMeetingError(const QString& text);
    QCoro::Task<void> closeMeetingAfterError(QString text);
    QCoro::Task<void> meetingTeardown();

    void stateUpdated() { emit changed(); }

signals:
    void changed();
    void tornDown();

private:
    void markRoomConnected();
    QCoro::Task<webrtc::StreamPtr> takeLocalMedia(std::optional<QString> displaySourceId);
    QCoro::Task<void> showSwitchError(QString text);
    void watchSharedSource();
    QCoro::Task<void> onSharedSourceEnded();

    MeetingParams params_;
    MeetingHooks hooks_;
    RoomSignals signalling_;
    QTimer* shareWatch_ = nullptr;
};

} // namespace vesk
