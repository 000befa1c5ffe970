// Where sign-in codes go instead of e-mail: the log and DIR/codes.txt, one "address code" line
// per code, so that people and tests can read them.
#pragma once

#include <QString>

namespace vesk::devserver {

class CodeMailbox {
public:
    explicit CodeMailbox(QString path) : path_(std::move(path)) {}
    // Returns false when the line could not be written.
    bool deliver(const QString& address, const QString& code);
    const QString& path() const { return path_; }

private:
    QString path_;
};

} // namespace vesk::devserver
