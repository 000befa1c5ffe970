// The services of this plugin, made without the engine's registrar (tests register it).
#pragma once

#include "platform/desktop_capturer.h"
#include "platform/webrtc.h"
#include "plugins/plugin_list.h"

namespace vesk::rtc {

// A new service; the caller owns it. GStreamer starts only when the service is first used.
PLUGIN_EXPORT webrtc::WebRtc* createRtcPeerService();

// A new desktop capturer over the X display that $DISPLAY names; the caller owns it.
PLUGIN_EXPORT capture::DesktopCapturer* createDesktopCapturer();

} // namespace vesk::rtc
