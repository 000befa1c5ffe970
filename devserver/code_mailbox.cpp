#include "code_mailbox.h"

#include "log_text.h"

#include <QFile>

namespace vesk::devserver {

bool CodeMailbox::deliver(const QString& address, const QString& code) {
    const QByteArray line = address.toUtf8() + ' ' + code.toUtf8() + '\n';
    fprintf(stderr, "devserver: sign-in code for %s: %s\n", logText(address).constData(),
            logText(code).constData());
    QFile file(path_);
    // One write of the whole line in append mode, so readers never see half a line. The codes
    // sign anyone in: the file is its owner's only.
    return file.open(QIODevice::WriteOnly | QIODevice::Append,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
           file.write(line) == line.size() && file.flush();
}

} // namespace vesk::devserver
