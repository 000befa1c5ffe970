#include "platform.h"

namespace vesk {

bool reviewMode() {
    // Computed once and kept for the run; only the iOS build has a review window.
    static const bool value = false;
    return value;
}

bool isChineseLocale(const QLocale& locale) {
    // QLocale resolves deprecated codes itself (zh-Hans and the like map to Chinese).
    return locale.language() == QLocale::Chinese;
}

} // namespace vesk
