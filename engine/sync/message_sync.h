// The owner of the message pipeline: the node link, the chat Keys, and every write of the message
// tables. A received frame goes link → decode (Key from the chat list, no I/O) → table → signal; a
// sent record goes out sealed and comes back as its echo, which stores it.
//
// The link is kept connected: every connect first brings the newest page of every chat into the
// store, and a failure or close is followed by a new connect after the reconnect delay.
#pragma once

#include "message_pipeline.h"
#include "node_link.h"

#include <chrono>
#include <functional>
#include <QHash>
#include <QPointer>
#include <QWidget>

namespace vesk {

class ChatListModel;

// Writes a text frame to the link that delivered the frame being handled.
using FrameWriter = std::function<void(const QString&)>;

class MessageSync : public MessagePipeline {
    Q_OBJECT
public:
    explicit MessageSync(ChatListModel& chats, QObject* parent = nullptr);
    ~MessageSync() override;

    void setAccount(QString token, QString device);
    void setDataDir(QString dataDir) { dataDir_ = std::move(dataDir); }
    // Where reports of background failures open.
    void setReportContext(QWidget* context) { context_ = context; }
    void setReconnectDelay(std::chrono::milliseconds delay) { reconnectDelay_ = delay; }
    // The language of the texts that a failed send shows.
    void setLanguageChinese(bool chinese) { chinese_ = chinese; }

    bool updating() const override { return updating_; }
    // Set by the link's connects and ends; emits updatingChanged on a change.
    void setUpdating(bool updating);
    // Whether a connect has completed, or the server refused the account: until then the home
    // screen shows its splash.
    bool settled() const { return settled_; }
    bool isShutDown() const { return shutDown_; }
    NodeLink* link() const { return link_; }

    // One connect: the link, the newest pages, then live delivery. A failure is reported with "3:"
    // and a new connect follows after the reconnect delay, unless the server refused the account
    // (a status from the handshake below 500): that stays shown and nothing is retried.
    QCoro::Task<void> connectNode();
    // Stores the newest page of every listed chat, then reloads the chat list.
    QCoro::Task<void> fetchLastPages();
    // Ends the pipeline for good: the link closes, no reconnect follows, late work is dropped.
    void shutDown();

    // One received frame: an echo of an own frame (empty Payload) stores the sent record; any other
    // frame is decoded, stored when its chat is on the device, emitted when new, and acknowledged
    // once all of that came through (a repeat is acknowledged again). A failure skips the
    // acknowledgement and is thrown.
    QCoro::Task<void> handleFrame(QString frame, FrameWriter write);

    QCoro::Task<void> send(ChatRow chat, MessageRecord record) override;
    QCoro::Task<OlderPage> fetchOlderPage(QString chatUuid, QString before, QStringList markers) override;
    QCoro::Task<void> dropGapMarkers(QString chatUuid, QStringList markers) override;

    // Records sent and not echoed yet, by MessageUUID.
    qsizetype unconfirmedCount() const { return unconfirmed_.size(); }

signals:
    // A frame was handled (stored, repeated or echoed); the desktop toast follows it.
    void frameHandled();
    void settledChanged();

private:
    QCoro::Task<void> deliver(QString frame, QPointer<NodeLink> link);
    QCoro::Task<void> storeEcho(MessageRecord record);
    QCoro::Task<void> confirmStoredSends();
    void onLinkFailed(NodeLink* link);
    void onLinkEnded(NodeLink* link);
    void scheduleReconnect();
    void settle();

    ChatListModel& chats_;
    QString token_;
    QString device_;
    QString dataDir_;
    QPointer<QWidget> context_;
    std::chrono::milliseconds reconnectDelay_{3000};
    QPointer<NodeLink> link_;
    QHash<QString, MessageRecord> unconfirmed_;
    bool updating_ = true;
    bool settled_ = false;
    bool shutDown_ = false;
    bool chinese_ = false;
};

} // namespace vesk
