// A message record as the JSON object that the report and block screens show and the report sends:
// every key the record holds except this device's own (local file names and paths, held bytes) and
// the in-memory send state.
#pragma once

#include "model/message_record.h"

#include <QString>

namespace vesk {

QString messageRecordJson(const MessageRecord& record);

} // namespace vesk
