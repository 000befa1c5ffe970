#include "code_mailbox.h"

#include <QFile>

namespace vesk::devserver {

bool CodeMailbox::deliver(const QString& address, const QString& code) {
    const QByteArray line = address.toUtf8() + ' ' + code.toUtf8() + '\n';
    fprintf(stderr, "devserver: sign-in code for %s: %s\n", qPrintable(address), qPrintable(code));
    QFile file(path_);
    // One write of the whole line in append mode, so readers never see half a line.
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(line) == line.size() &&
           file.flush();
}

} // namespace vesk::devserver
