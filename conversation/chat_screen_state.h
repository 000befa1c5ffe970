// The state of one chat's conversation screen: the composer's text and draft, the stickers, the
// connection flag and the teardown. The confirmed messages are its MessageHistory, the own messages on
// their way out its MessageSender; it feeds both from the pipeline. Widgets draw it and forward input.
#pragma once

#include "chat_screen_params.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include "chat_services.h"
#include "message_history.h"
#include "message_sender.h"
#include "model/chat_row.h"
#include "model/message_record.h"

// After the Qt headers: moc cannot parse <chrono> on its own.
#include <chrono>
#include <memory>
#include <optional>
#include <qcorotask.h>

namespace vesk {

class ChatScreenState : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds ScrollDelay{100};

    ChatScreenState(ChatScreenParams params, ChatServices services = ChatServices::engineDefaults(),
                    QObject* parent = nullptr);
    ~ChatScreenState() override;

    const ChatScreenParams& params() const { return params_; }
    MessageHistory& history() const { return *history_; }
    MessageSender& sender() const { return *sender_; }

    bool isChinese = false;
    bool updating = false;
    QString composerText;
    ChatRow chat;
    bool emojiPanelShown = false;
    bool stickerPanelShown = false;
    QString dataDir;
    SqlRows stickers;
    bool stickerBusy = false;

    void initChatScreen();
    QCoro::Task<void> loadChatScreen();
    // The pipeline's stream, as the subscription delivers it.
    void onEchoed(const MessageRecord& stored);
    QCoro::Task<void> onUpdatingChanged(bool updating);
    QCoro::Task<void> onAnnounced(QString text);
    void applyDeleteActions(const QList<MessageRecord>& records) { history_->applyDeleteActions(records); }
    void scrollToNewest() { emit scrollToNewestRequested(); }
    void disposeChatScreen();
    QCoro::Task<void> chatScreenTeardown();

    QCoro::Task<void> sendMessage(QString kind, std::optional<QString> text, std::optional<PickedFile> picked,
                                  std::shared_ptr<PendingMessage> existing = {},
                                  std::optional<SqlRow> sticker = std::nullopt) {
        return sender_->sendMessage(std::move(kind), std::move(text), std::move(picked), std::move(existing),
                                    std::move(sticker));
    }
    QCoro::Task<void> sendComposerText();
    void sendComposerTextFromKey();
    // The resend button of a failed row; does nothing while updating.
    QCoro::Task<void> resendMessage(std::shared_ptr<PendingMessage> pending);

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
    void scheduleScrollToNewest();

    ChatScreenParams params_;
    ChatServices services_;
    MessageHistory* history_;
    MessageSender* sender_;
    QPointer<MessagePipeline> pipeline_;
    QList<QMetaObject::Connection> subscriptions_;
    bool disposed_ = false;
};

} // namespace vesk
