// "devserver bot-action": asks a running service to write a bot frame into a chat, through its
// admin endpoint, with the address, CA and secret that the service left in its data directory.
#pragma once

#include <QStringList>

namespace vesk::devserver {

// Runs the command with the arguments after "bot-action"; returns the process's exit code.
int runBotActionCommand(const QStringList& arguments);

} // namespace vesk::devserver
