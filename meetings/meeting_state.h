// The meeting side of a chat's video meeting: the room socket and its signals, one peer
// connection per other participant (a full mesh, relay only), the local media, the videos shown,
// and the end of the meeting after the first error.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "model/chat_row.h"
#include "platform/keep_awake.h"
#include "platform/webrtc.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>
#include <utility>

class QWebSocket;

namespace vesk {

// Entries in the order they were first put; putting a present key keeps its place.
template <typename Value> class OrderedMap {
public:
    bool contains(const QString& key) const { return find(key) != entries_.end(); }
    Value value(const QString& key) const {
        const auto found = find(key);
        return found == entries_.end() ? Value{} : found->second;
    }
    void insert(const QString& key, Value value) {
        if (auto found = find(key); found != entries_.end())
            found->second = std::move(value);
        else
            entries_.append({key, std::move(value)});
    }
    Value take(const QString& key) {
        auto found = find(key);
        if (found == entries_.end())
            return Value{};
        Value value = std::move(found->second);
        entries_.erase(found);
        return value;
    }
    std::pair<QString, Value> takeFirst() { return entries_.takeFirst(); }
    QStringList keys() const {
        QStringList keys;
        for (const auto& entry : entries_)
            keys << entry.first;
        return keys;
    }
    const QList<std::pair<QString, Value>>& entries() const { return entries_; }
    bool isEmpty() const { return entries_.isEmpty(); }
    qsizetype size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    auto find(const QString& key) const {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == key; });
    }
    auto find(const QString& key) {
        return std::find_if(entries_.begin(), entries_.end(),
                            [&](const auto& entry) { return entry.first == key; });
    }

    QList<std::pair<QString, Value>> entries_;
};

// One remote participant. It stays in `peers` until the teardown, also after its connection failed.
struct PeerEntry {
    webrtc::PeerConnectionPtr c;
    bool hasrsdp = false;   // the remote description is set; until then candidates wait
    QStringList candidates; // raw Payload texts, in arrival order
    webrtc::SenderPtr videoSender;
    webrtc::SenderPtr audioSender;
};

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
    static constexpr std::chrono::milliseconds ApiTimeout{10000};
    static constexpr std::chrono::milliseconds SocketPingInterval{10000};

    explicit MeetingState(MeetingParams params, MeetingHooks hooks = {}, QObject* parent = nullptr);
    ~MeetingState() override;

    const MeetingParams& params() const { return params_; }

    bool connecting = true;
    QPointer<QWebSocket> roomSocket;
    webrtc::StreamPtr localStream;
    QString mainViewId; // "" is the local video
    std::shared_ptr<webrtc::VideoRenderer> mainRenderer;
    OrderedMap<std::shared_ptr<webrtc::VideoRenderer>> thumbnailRenderers;
    OrderedMap<std::shared_ptr<PeerEntry>> peers;
    bool ending = false;
    QString facingMode = QStringLiteral("user");
    std::optional<VideoFit> fitOverride;
    bool chatSheetOpen = false;
    // The UUID of this page's room connection.
    QString sessionUuid;
    // Where the error dialog opens and whose navigator the page is on.
    QPointer<QWidget> context;

    QCoro::Task<void> startMeeting();
    QCoro::Task<void> connectRoomSocket();
    // Handles one text frame of the room socket; `write` sends a text frame on it. Throws on any failure.
    QCoro::Task<void> handleRoomSignal(QString text, std::function<void(const QString&)> write);
    QCoro::Task<std::shared_ptr<PeerEntry>> createPeer(QString memberId, QString username,
                                                       QString credential);
    void sendIceCandidate(const QString& memberId, const webrtc::IceCandidate& candidate);
    QCoro::Task<void> onPeerTrack(QString memberId, webrtc::TrackEvent event);
    void onPeerIceState(const QString& memberId, const webrtc::PeerConnection& connection);
    void removePeerVideo(const QString& memberId);
    // Puts a thumbnail into the main view and the main video at the end of the thumbnails.
    void selectMainVideo(const QString& key);
    void reportMeetingError(const QString& text);
    QCoro::Task<void> closeMeetingAfterError(QString text);
    QCoro::Task<void> meetingTeardown();

    void stateUpdated() { emit changed(); }

    // The sealed Payload text of a JSON object, and the object of a Payload that `memberId` sealed.
    QString sealPayload(const QByteArray& json) const;
    QByteArray openPayload(const QString& payload, const QString& memberId) const;

signals:
    void changed();
    void tornDown();
    void framesDrained();

private:
    void markRoomConnected();
    void listenToRoomSocket();
    void onRoomSocketData(const QString& frame, bool binary);
    void onRoomSocketError();
    void onRoomSocketDone();
    void writeFrame(const QString& text);
    QCoro::Task<void> pumpFrames();
    QCoro::Task<void> applyRemoteDescription(std::shared_ptr<PeerEntry> entry, QString memberId,
                                             QString payload);
    QCoro::Task<void> addCandidate(std::shared_ptr<PeerEntry> entry, QString memberId, QString payload);
    void storePeer(const QString& memberId, std::shared_ptr<PeerEntry> entry);
    void sendPing();
    static void releaseRenderer(const std::shared_ptr<webrtc::VideoRenderer>& renderer);
    webrtc::WebRtc* webrtcService() const;

    MeetingParams params_;
    MeetingHooks hooks_;
    QQueue<std::pair<QString, bool>> frames_;
    bool pumping_ = false;
    bool listening_ = false; // frames are handled (they are kept from the socket's start)
    bool stopped_ = false;   // the socket failed or closed: no more frames
    bool disposed_ = false;
    bool pongMissing_ = false;
    QTimer pingTimer_;
};

} // namespace vesk
