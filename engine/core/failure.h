// The one failure type of the module. Failures travel as texts; the kind lets the error display
// recognise transient network and sealing failures without parsing wording.
#pragma once

#include <exception>
#include <QByteArray>
#include <QString>

namespace vesk {

enum class FailureKind {
    Other,
    Timeout,    // a time limit expired
    Socket,     // a socket-level failure (refused, reset, unreachable)
    HttpSocket, // the HTTP client's failure that wraps a socket-level one
    Tls,        // the TLS handshake failed
    HttpStatus, // a reply other than status 200; the text is the body
    Sealing,    // a sealed box failed to authenticate
    Database,
    Decoding,
    Validation,
    Range,
};

class Failure : public std::exception {
public:
    explicit Failure(QString text, FailureKind kind = FailureKind::Other);

    const QString& text() const noexcept { return text_; }
    FailureKind kind() const noexcept { return kind_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString text_;
    FailureKind kind_;
    QByteArray utf8_;
};

// The text of any caught exception, as the error display shows it.
QString errorText(const std::exception_ptr& error);
FailureKind errorKind(const std::exception_ptr& error);

} // namespace vesk
