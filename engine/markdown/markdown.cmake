# The markdown renderer: md4c, and the shortcode table generated from the emoji package's data.
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
find_program(VESK_SYSTEM_PYTHON python3 HINTS /usr/bin NO_DEFAULT_PATH)
if(NOT VESK_SYSTEM_PYTHON)
    find_program(VESK_SYSTEM_PYTHON python3 REQUIRED)
endif()
set(VESK_SHORTCODE_TABLE ${CMAKE_CURRENT_BINARY_DIR}/generated/markdown/emoji_shortcodes.h)
add_custom_command(OUTPUT ${VESK_SHORTCODE_TABLE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/markdown
    COMMAND ${VESK_SYSTEM_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/markdown/gen_shortcodes.py ${VESK_SHORTCODE_TABLE}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/markdown/gen_shortcodes.py
    COMMENT "Emoji shortcode table")
target_sources(vesk_engine PRIVATE ${VESK_SHORTCODE_TABLE})
target_include_directories(vesk_engine PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(vesk_engine PUBLIC PkgConfig::MD4C)
