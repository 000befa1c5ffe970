// The time in a MessageUUID. MessageUUIDs are UUIDs version 7, whose text order is the order of
// their times, and pages follow that order: an identifier from far ahead of the clock would stay
// above every message sent after it and push those out of the newest page.
#pragma once

#include <QStringView>

namespace vesk::devserver {

// How far past the service's clock a MessageUUID's time may lie. One from the past is taken: it
// sorts below the newer messages and hides none of them, and a long upload may come before a send.
inline constexpr qint64 kMessageUuidLeadMs = 5 * 60 * 1000;

// Whether the text is a UUID version 7 whose time is at most kMessageUuidLeadMs past nowMs.
bool isTimelyMessageUuid(QStringView uuid, qint64 nowMs);
// The same against the service's clock.
bool isTimelyMessageUuid(QStringView uuid);

} // namespace vesk::devserver
