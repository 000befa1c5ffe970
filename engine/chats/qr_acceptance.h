// What a QR scanner accepts: the first text of a detection that is a ChatAndKey or a ChatInfoLine.
// The scanner closes on the first accepted text, so later detections are ignored.
#pragma once

#include <optional>
#include <QString>
#include <QStringList>

namespace vesk {

// True for a trimmed text that is a ChatAndKey or a ChatInfoLine.
bool isAcceptedScanText(const QString& text);

class QrAcceptance {
public:
    // One detection: the texts of its codes in the order the reader gave them (a code without text
    // is an empty string). Returns the trimmed text once, on the first acceptable detection.
    std::optional<QString> onQrDetected(const QStringList& codes);
    bool done() const { return done_; }

private:
    bool done_ = false;
};

} // namespace vesk
