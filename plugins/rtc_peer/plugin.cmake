# The registered plugin stays small; the GStreamer side (webrtcbin, libnice, Xlib for the capture
# error guard) is a library of its own that the plugin loads when a meeting first needs it.
target_link_libraries(rtc_peer_plugin PRIVATE QCoro6::Core ${CMAKE_DL_LIBS})
# The desktop capturer lists screens and windows over xcb; these libraries are small, and the
# platform's own X connection already maps libxcb.
pkg_check_modules(RTC_XCB REQUIRED IMPORTED_TARGET xcb xcb-randr xcb-composite xcb-ewmh)
target_link_libraries(rtc_peer_plugin PRIVATE PkgConfig::RTC_XCB Qt6::Concurrent)

pkg_check_modules(RTC_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-webrtc-1.0 gstreamer-sdp-1.0
    gstreamer-app-1.0 gstreamer-video-1.0 nice x11)
file(GLOB rtc_peer_gst_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/rtc_peer/gst/*.cpp)
add_library(rtc_peer_gst SHARED ${rtc_peer_gst_sources})
target_include_directories(rtc_peer_gst PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/engine)
target_link_libraries(rtc_peer_gst PRIVATE PkgConfig::RTC_GST QCoro6::Core Qt6::Widgets Qt6::Network)
target_compile_definitions(rtc_peer_gst PRIVATE GST_USE_UNSTABLE_API)
set_target_properties(rtc_peer_gst PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
add_dependencies(rtc_peer_plugin rtc_peer_gst)
