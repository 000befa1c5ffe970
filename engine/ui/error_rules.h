// Which failures the error display drops silently, and how texts are cleaned before they show.
#pragma once

#include "core/failure.h"

#include <QString>

namespace vesk {

// Removes every "Token=" followed by hexadecimal digits.
QString scrubTokens(QString text);

// True when a cleaned text with this failure kind is a known transient failure of its place.
bool shouldDropError(const QString& cleanedText, FailureKind kind);

} // namespace vesk
