// Failures leave the WebRTC service as std::runtime_error carrying the UTF-8 text, which the
// module's error texts read through what().
#pragma once

#include <QString>

#include <stdexcept>

namespace vesk::rtc {

[[noreturn]] inline void fail(const QString& text) {
    throw std::runtime_error(text.toStdString());
}

} // namespace vesk::rtc
