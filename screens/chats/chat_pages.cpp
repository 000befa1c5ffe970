/*
 * Builds each chat screen behind a plain QWidget pointer, so callers need none of the screen
 * classes; the pages are made without a parent, so the caller has to take ownership of them.
 */
#include "chat_pages.h"

#include "create_chat_screen.h"
#include "edit_chat_screen.h"
#include "invite_screen.h"
#include "join_chat_screen.h"

namespace vesk {

QWidget* createChatPage(const QString& token) {
    return new CreateChatScreen(token);
}

QWidget* joinChatPage(const QString& token) {
    return createJoinChatScreen(token);
}

QWidget* editChatPage(const QString& token, const ChatRow& chat) {
    return new EditChatScreen(token, chat);
}

QWidget* invitePage(const ChatRow& chat) {
    return new InviteScreen(chat);
}

QWidget* addDevicesPage(const ChatRow& chat) {
    return new AddDevicesScreen(chat);
}

} // namespace vesk
