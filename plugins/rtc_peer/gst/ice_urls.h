// The ICE servers of a peer connection in the form webrtcbin takes them.
#pragma once

#include "platform/webrtc.h"

#include <QString>
#include <QStringList>

namespace vesk::rtc {

struct WebRtcBinIce {
    QString stunServer;        // "stun://host:port", or empty
    QStringList turnServers;   // "turn://user:credential@host:port?transport=udp"
    QStringList turnAddresses; // the same servers as given, without credentials, for messages
    bool relayOnly = false;
    // A server on a loopback address: the ICE agent must then offer loopback addresses too,
    // which it skips otherwise.
    bool loopbackServer = false;
};

// Takes "stun:", "turn:" and "turns:" addresses with an optional port (3478, or 5349 for turns)
// and an optional "?transport=udp|tcp"; user names and credentials are percent-encoded into the
// address. Fails on any other address and on a TURN server without credentials.
WebRtcBinIce webrtcBinIce(const webrtc::RtcConfiguration& configuration);

} // namespace vesk::rtc
