# The loader is the module's own, built into the plugin: plugins do not link the module.
target_sources(video_libs_plugin PRIVATE ${PROJECT_SOURCE_DIR}/engine/media/mpv_library.cpp
    ${PROJECT_SOURCE_DIR}/engine/core/failure.cpp)
target_include_directories(video_libs_plugin PRIVATE ${MPV_INCLUDE_DIRS})
