# The emoji table is generated from the system's Unicode data packages, never committed.
find_program(VESK_SYSTEM_PYTHON python3 HINTS /usr/bin NO_DEFAULT_PATH)
if(NOT VESK_SYSTEM_PYTHON)
    find_program(VESK_SYSTEM_PYTHON python3 REQUIRED)
endif()
set(VESK_EMOJI_TEST /usr/share/unicode/emoji/emoji-test.txt CACHE FILEPATH "Unicode emoji test file")
set(VESK_CLDR_DIR /usr/share/unicode/cldr/common CACHE PATH "CLDR common folder with the annotations")
foreach(required ${VESK_EMOJI_TEST} ${VESK_CLDR_DIR}/annotations/en.xml ${VESK_CLDR_DIR}/annotations/zh.xml)
    if(NOT EXISTS ${required})
        message(FATAL_ERROR "${required} is missing: install unicode-data and unicode-cldr-core")
    endif()
endforeach()
set(emoji_table ${CMAKE_CURRENT_BINARY_DIR}/emoji_table.cpp)
set(emoji_script ${CMAKE_CURRENT_SOURCE_DIR}/emoji_panel/make_emoji_table.py)
add_custom_command(OUTPUT ${emoji_table}
    COMMAND ${VESK_SYSTEM_PYTHON} ${emoji_script} ${VESK_EMOJI_TEST} ${VESK_CLDR_DIR} ${emoji_table}
    DEPENDS ${emoji_script} ${VESK_EMOJI_TEST} ${VESK_CLDR_DIR}/annotations/en.xml
        ${VESK_CLDR_DIR}/annotations/zh.xml
    COMMENT "Generating the emoji table" VERBATIM)
target_sources(emoji_panel_plugin PRIVATE ${emoji_table})
target_include_directories(emoji_panel_plugin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/emoji_panel)
