# GStreamer with webrtcbin, libnice (whose agent webrtcbin uses), and Xlib for the capture error guard.
pkg_check_modules(RTC_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0
    gstreamer-app-1.0 gstreamer-video-1.0 nice x11)
target_link_libraries(rtc_peer_plugin PRIVATE PkgConfig::RTC_GST QCoro6::Core Qt6::Network)
target_compile_definitions(rtc_peer_plugin PRIVATE GST_USE_UNSTABLE_API)
