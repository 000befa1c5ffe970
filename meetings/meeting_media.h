// What every meeting asks of the WebRTC service: the service itself, the relay-only ICE
// configuration and the camera and microphone constraints.
#pragma once

#include "platform/webrtc.h"

#include <QString>

namespace vesk {

// The host and port of a relay host setting ("host" or "host:port"); the port is 3478 unless
// the setting names its own.
QString relayHostPort(const QString& hostSetting);

// MeetingIceConfiguration: relay only, through StunHost and TurnHost (TURN over UDP and TCP),
// with the TURN credentials of a MemberList or MemberJoined signal.
webrtc::RtcConfiguration meetingIceConfiguration(const QString& username, const QString& credential);

// MeetingVideoConstraints for the camera of this facing mode ("user" or "environment").
webrtc::VideoConstraints meetingVideoConstraints(const QString& facingMode);

// MeetingAudioConstraints for the microphone.
webrtc::AudioConstraints meetingAudioConstraints();

// The registered WebRTC service; fails with a clear text when there is none.
webrtc::WebRtc& meetingWebRtc();

} // namespace vesk
