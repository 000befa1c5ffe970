// The state of one chat's conversation screen: the confirmed messages, the pending own messages and
// their send states, older pages, delete actions and the draft. Widgets draw it and forward input.
#pragma once

#include "chat_screen_params.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "chat_services.h"
#include "model/chat_row.h"
#include "model/message_record.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace vesk {

// An own message not yet confirmed: the record, its echo timer and the picked file kept for a resend.
struct PendingMessage {
    MessageRecord record;
    std::unique_ptr<QTimer> timer;
    std::optional<PickedFile> xfile;
};

// The list's position as the widget reports it; offset 0 is the newest end.
struct ScrollPosition {
    bool hasPosition = false;
    double offset = 0;
    double maxOffset = 0;
};

struct MemberAvatar {
    QString avatarUuid;
    std::optional<QString> localAvatar;
    std::optional<QByteArray> localAvatarBinary;
};

class ChatScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr int PageSize = 100;
    static constexpr double NearNewestDistance = 100;
    static constexpr double OlderPageDistance = 200;
    static constexpr std::chrono::milliseconds ScrollDelay{100};
    static constexpr std::chrono::milliseconds OlderPagePause{1000};
    static constexpr std::chrono::milliseconds EchoTimeout{30000};
    static constexpr qint64 PlainBlockSize = 524288;

    ChatScreenState(ChatScreenParams params, ChatServices services = ChatServices::engineDefaults(),
                    QObject* parent = nullptr);
    ~ChatScreenState() override;

    const ChatScreenParams& params() const { return params_; }

    bool isChinese = false;
    bool updating = false;
    QString composerText;
    ChatRow chat;
    QList<MessageRecord> messages;
    QList<std::shared_ptr<PendingMessage>> pendingMessages;
    ScrollPosition messageScroll;
    bool emojiPanelShown = false;
    bool stickerPanelShown = false;
    QStringList gapMarkers;
    QString dataDir;
    QHash<QString, bool> deletedMessages;
    SqlRows stickers;
    bool stickerBusy = false;
    bool reachedEnd = false;
    QHash<QString, QString> memberNames;
    QHash<QString, MemberAvatar> memberAvatars;
    bool loadingOlder = false;
    bool initialLoadRunning = false;

    // Tests shorten these.
    std::chrono::milliseconds echoTimeout = EchoTimeout;
    std::chrono::milliseconds olderPagePause = OlderPagePause;

    void initChatScreen();
    QCoro::Task<void> loadChatScreen();
    // The pipeline's stream, as the subscription delivers it.
    QCoro::Task<void> onReceived(MessageRecord record);
    void onEchoed(const MessageRecord& record);
    QCoro::Task<void> onUpdatingChanged(bool updating);
    QCoro::Task<void> onAnnounced(QString text);
    void insertIncomingMessage(const MessageRecord& record);
    // Marks the target of a "DELETE:" text as deleted and drops its gap marker.
    void applyDeleteAction(const MessageRecord& record);
    void applyDeleteActions(const QList<MessageRecord>& records);
    QCoro::Task<void> onChatScroll();
    QCoro::Task<std::optional<QList<MessageRecord>>> loadOlderPage();
    void scrollToNewest() { emit scrollToNewestRequested(); }
    void disposeChatScreen();
    QCoro::Task<void> chatScreenTeardown();

    // Sending. `picked` is the file of an attachment; `existing` a failed record being resent.
    QCoro::Task<void> sendMessage(QString kind, std::optional<QString> text, std::optional<PickedFile> picked,
                                  std::shared_ptr<PendingMessage> existing = {},
                                  std::optional<SqlRow> sticker = std::nullopt);
    QCoro::Task<void> sendComposerText();
    void sendComposerTextFromKey();
    QCoro::Task<void> resendMessage(std::shared_ptr<PendingMessage> pending);

    // The text after the last "." of a name when it is word characters only, else none.
    static std::optional<QString> validExtension(const QString& name);

    void stateUpdated() { emit changed(); }

signals:
    void changed();
    void composerCleared();
    void scrollToNewestRequested();
    // A failure for the error dialog: its bare text, and whether to show it after the current frame.
    void errorRaised(const QString& text, bool afterFrame);
    void tornDown();
    // The first load has ended, with or without a failure.
    void firstLoadFinished();

private:
    void subscribe();
    QCoro::Task<QList<MessageRecord>> filterBlocked(QList<MessageRecord> rows);
    void addPendingMessage(std::shared_ptr<PendingMessage> pending);
    void markSendFailed(PendingMessage& pending);
    void onSendTimeout(PendingMessage& pending);
    void markUploadDone(PendingMessage& pending);
    void scheduleScrollToNewest();

    ChatScreenParams params_;
    ChatServices services_;
    QList<MessageRecord> queuedMessages_;
    QPointer<MessagePipeline> pipeline_;
    QList<QMetaObject::Connection> subscriptions_;
    bool disposed_ = false;
};

} // namespace vesk
