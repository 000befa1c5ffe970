/*
 * Filters QR detections down to one chat text, handing it out once and ignoring detections after
 * it.
 */
#include "chats/qr_acceptance.h"

#include "chats/chat_texts.h"

namespace vesk {

bool isAcceptedScanText(const QString& text) {
    return readChatAndKey(text) || readChatInfoLine(text);
}

std::optional<QString> QrAcceptance::onQrDetected(const QStringList& codes) {
    if (done_ || codes.isEmpty() || codes.first().isEmpty())
        return std::nullopt;
    const QString text = codes.first().trimmed();
    if (!isAcceptedScanText(text))
        return std::nullopt;
    // A refused text returns before this, so scanning goes on.
    done_ = true;
    return text;
}

} // namespace vesk
