# Only the thumbnailer's headers: the plugin opens the library when it writes its first thumbnail.
pkg_check_modules(FFMPEGTHUMBNAILER REQUIRED libffmpegthumbnailer)
target_include_directories(frame_thumbnails_plugin PRIVATE ${FFMPEGTHUMBNAILER_INCLUDE_DIRS})
target_link_libraries(frame_thumbnails_plugin PRIVATE ${CMAKE_DL_LIBS})
