// Outside values in the service's log: one line each, whatever they hold.
#pragma once

#include <QByteArray>
#include <QStringView>

namespace vesk::devserver {

// UTF-8 with backslashes, control characters and line or paragraph separators escaped ("\n",
// "\x1b", "\u2028"), so that a value can never start a line of its own.
QByteArray logText(QStringView text);

} // namespace vesk::devserver
