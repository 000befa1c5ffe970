// The WebRTC service of this plugin, made without the engine's registrar (tests register it).
#pragma once

#include "platform/webrtc.h"
#include "plugins/plugin_list.h"

namespace vesk::rtc {

// A new service; the caller owns it. GStreamer starts only when the service is first used.
PLUGIN_EXPORT webrtc::WebRtc* createRtcPeerService();

} // namespace vesk::rtc
