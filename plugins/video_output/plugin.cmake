#Only the playback library's headers: the video_libs service loads it.
target_include_directories(video_output_plugin PRIVATE ${MPV_INCLUDE_DIRS})
