// The conversation screen's widget: the message list and the composer, drawn from ChatScreenState.
#pragma once

#include <QPointer>
#include <QWidget>

#include "chat_screen_state.h"
#include "conversation/messages/link_tap.h"
#include "conversation/messages/message_menu.h"
#include "transfer/media_lookups.h"

#include <functional>
#include <memory>

namespace vesk {

class Composer;
class MediaContent;
class MessageListModel;
class MessageView;
class SenderLookup;

// Drops the records of blocked senders from the confirmed messages at once; the pending own
// messages stay.
void filterBlockedSenders(MessageHistory& history, const QStringList& blocked);

class ChatScreen : public QWidget {
    Q_OBJECT
public:
    ChatScreen(ChatScreenParams params, ChatServices services = ChatServices::engineDefaults(),
               QWidget* parent = nullptr);
    ~ChatScreen() override;

    ChatScreenState* state() const { return state_; }
    Composer* composer() const { return composer_; }
    MessageView* messageView() const { return view_; }
    MessageListModel* messageModel() const { return model_; }
    SenderLookup* senderLookup() const { return senders_; }

    // The message menu's "Quote reply" and "Add to Stickers", filled by the composer. Without a
    // quote handler the entry only says when markdown is off.
    std::function<void(const MessageRecord&)> quoteReply;
    std::function<void(const MessageRecord&)> addToStickers;
    // The media display: the download button of a file row and a tap on a sender's avatar picture.
    std::function<void(const MessageRecord&)> saveAttachment;
    std::function<void(const LocalCopy&)> openAvatarPreview;
    void setMediaContent(std::unique_ptr<MediaContent> media);

    // Review mode is off on this desktop client; tests switch it on.
    bool reviewMode = false;
    LinkTapServices& linkTapServices() { return linkTaps_; }

    QList<MessageMenuEntry> menuEntries(int row) const;
    void runMessageAction(MessageAction action, const MessageRecord& record);
    QCoro::Task<void> tapLink(QString text, QString target, QString title);
    void copyMessageText(const MessageRecord& record);
    QCoro::Task<void> openMessageDetails(MessageRecord record);
    QCoro::Task<void> openReport(MessageRecord record);
    QCoro::Task<void> blockMember(MessageRecord record);

    // The block screen's store write; tests replace it.
    std::function<QCoro::Task<void>(QString chatUuid, QString userUuid)> blockStore;

private:
    void buildMessageList();
    void openMessageMenu(int row, QPoint globalPos);
    void reportScroll();

    ChatServices services_;
    QPointer<ChatScreenState> state_;
    LinkTapServices linkTaps_;
    MessageListModel* model_ = nullptr;
    SenderLookup* senders_ = nullptr;
    MessageView* view_ = nullptr;
    Composer* composer_ = nullptr;
};

} // namespace vesk
