#pragma once

#include <QLocale>

namespace vesk {

// True only on iOS before the review deadline; this desktop client is never in review mode.
bool reviewMode();

// The platform locale's language, after the standard mapping of deprecated codes, is Chinese.
bool isChineseLocale(const QLocale& locale = QLocale::system());

} // namespace vesk
