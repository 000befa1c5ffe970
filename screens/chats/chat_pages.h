// The chat screens as the home's pages.
#pragma once

#include "model/chat_row.h"

#include <QString>
#include <QWidget>

namespace vesk {

QWidget* createChatPage(const QString& token);
QWidget* joinChatPage(const QString& token);
QWidget* editChatPage(const QString& token, const ChatRow& chat);
QWidget* invitePage(const ChatRow& chat);
QWidget* addDevicesPage(const ChatRow& chat);

} // namespace vesk
