#include "chat_pane.h"

#include "chat_screen.h"

namespace vesk {

QWidget* createChatPane(ChatPaneArgs args) {
    ChatScreenParams params;
    params.updating = args.updating;
    params.token = std::move(args.token);
    params.chat = std::move(args.chat);
    params.homeEvents = args.homeEvents;
    params.send = std::move(args.send);
    params.onChatMessage = std::move(args.onChatMessage);
    params.onChatUpdated = std::move(args.onChatUpdated);
    params.onChatDeleted = std::move(args.onChatDeleted);
    params.onChatJoined = std::move(args.onChatJoined);
    params.markdownEnabled = args.markdownEnabled;
    params.originalImageEnabled = args.originalImageEnabled;
    params.inMeeting = args.inMeeting;
    return new ChatScreen(std::move(params));
}

} // namespace vesk
