// The home state's part in sending and showing messages.
#include "codec/message_codec.h"
#include "core/failure.h"
#include "home/home_state.h"
#include "sync/node_socket.h"

#include <QWebSocket>

namespace vesk {

QCoro::Task<void> HomeState::sendFrame(ChatRow chat, MessageRecord record) {
    QPointer<HomeState> self(this);
    const QString frame = co_await buildMessageFrame(chat.key, record);
    if (!self)
        co_return;
    if (frame.size() > kMaxFrameLength)
        throw Failure(isChinese ? QStringLiteral("消息太大") : QStringLiteral("The message is too big"),
                      FailureKind::Validation);
    // Before the first connect there is no socket and nothing is sent; whether the socket is
    // connected is the conversation's concern.
    if (nodeSocket)
        nodeSocket->sendTextMessage(frame);
}

void HomeState::updateChatPreview(qsizetype index, const MessageRecord& record) {
    if (index < 0 || index >= chatList.size())
        return;
    ChatRow& chat = chatList[index];
    chat.lastName = record.name;
    chat.preview = (record.kind == u"text" || record.kind == u"markdown") ? record.text.value_or(QString())
                                                                          : record.kind;
    chat.updatedAt = record.createdAt;
    if (index != 0)
        chatList.move(index, 0);
}

} // namespace vesk
