/*
 * Builds the settings a meeting passes to WebRTC and looks up the WebRTC service. The relay hosts
 * come from the app configuration and go through relayHostPort before they become STUN and TURN
 * URLs; the functions keep no state between calls.
 */
#include "meeting_media.h"

#include "core/app_config.h"
#include "core/failure.h"
#include "toolkit/binding.h"

namespace vesk {

QString relayHostPort(const QString& hostSetting) {
    const QString host = hostSetting.trimmed();
    // Brackets mark an IPv6 address, whose own colons say nothing about a port; only "]:" shows
    // that one is given.
    if (host.startsWith(u'['))
        return host.contains(QStringLiteral("]:")) ? host : host + QStringLiteral(":3478");
    if (host.count(u':') > 1) // a bare IPv6 address
        return QStringLiteral("[%1]:3478").arg(host);
    // A single colon means the setting names its own port: "relay:5000" stays as it is, while
    // "relay" falls through and becomes "relay:3478".
    if (host.contains(u':'))
        return host;
    return host + QStringLiteral(":3478");
}

webrtc::RtcConfiguration meetingIceConfiguration(const QString& username, const QString& credential) {
    const QString stun = relayHostPort(appConfig().stunHost);
    const QString turn = relayHostPort(appConfig().turnHost);
    webrtc::IceServer server;
    server.urls = {QStringLiteral("stun:") + stun,
                   QStringLiteral("turn:") + turn + QStringLiteral("?transport=udp"),
                   QStringLiteral("turn:") + turn + QStringLiteral("?transport=tcp")};
    server.username = username;
    server.credential = credential;
    webrtc::RtcConfiguration configuration;
    // Under this policy ICE uses only TURN candidates, so media goes through the relay and no peer
    // connects without a working TURN server.
    configuration.iceTransportPolicy = QStringLiteral("relay");
    configuration.iceServers = {server};
    return configuration;
}

webrtc::VideoConstraints meetingVideoConstraints(const QString& facingMode) {
    webrtc::VideoConstraints video;
    video.minFrameRate = 15;
    video.maxFrameRate = 30;
    video.facingMode = facingMode;
    video.resizeMode = QStringLiteral("none");
    return video;
}

webrtc::AudioConstraints meetingAudioConstraints() {
    webrtc::AudioConstraints audio;
    audio.sampleRate = 44100;
    audio.sampleSize = 16;
    audio.echoCancellation = true;
    audio.autoGainControl = false;
    audio.noiseSuppression = true;
    audio.latency = 0.2;
    audio.channelCount = 1;
    return audio;
}

webrtc::WebRtc& meetingWebRtc() {
    auto* service = toolkit::service<webrtc::WebRtc>(webrtc::WebRtcService);
    if (!service)
        throw Failure(QStringLiteral("Video meetings are not available: the WebRTC service is missing"));
    return *service;
}

} // namespace vesk
