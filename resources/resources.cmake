# The theme pictures and the client's font family, compiled into the client library. Included
# from the top CMakeLists.txt after the client library is defined, so that the generated fonts
# are built in the same folder as the library that embeds them.

# --- theme pictures: resources/theme/<theme>/... as ":/theme/<theme>/..."
file(GLOB_RECURSE _theme_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/theme/*.svg)
list(SORT _theme_files)
set(_qrc_entries "")
foreach(_file ${_theme_files})
    file(RELATIVE_PATH _alias ${CMAKE_SOURCE_DIR}/resources/theme ${_file})
    string(APPEND _qrc_entries "        <file alias=\"${_alias}\">${_file}</file>\n")
endforeach()
set(_theme_qrc ${CMAKE_CURRENT_BINARY_DIR}/client_theme.qrc)
file(CONFIGURE OUTPUT ${_theme_qrc} CONTENT
    "<RCC>\n    <qresource prefix=\"/theme\">\n${_qrc_entries}    </qresource>\n</RCC>\n")
set_source_files_properties(${_theme_qrc} PROPERTIES SKIP_AUTORCC ON)
qt5_add_resources(_theme_rcc ${_theme_qrc})
target_sources(client PRIVATE ${_theme_rcc})

# --- ":/empty.svg": a picture that draws nothing, for indicators a style sheet hides (the menu
# arrow of a tool button); it belongs to no theme, so it lies outside ":/theme"
set(_empty_qrc ${CMAKE_CURRENT_BINARY_DIR}/client_empty.qrc)
file(CONFIGURE OUTPUT ${_empty_qrc} CONTENT
    "<RCC>\n    <qresource prefix=\"/\">\n        <file alias=\"empty.svg\">${CMAKE_SOURCE_DIR}/resources/empty.svg</file>\n    </qresource>\n</RCC>\n")
set_source_files_properties(${_empty_qrc} PROPERTIES SKIP_AUTORCC ON)
qt5_add_resources(_empty_rcc ${_empty_qrc})
target_sources(client PRIVATE ${_empty_rcc})

# --- fonts: DejaVu Sans renamed to the client's family at build time
# The system's interpreter: fontTools comes from the Debian package python3-fonttools.
find_program(SLVN_PYTHON3 NAMES python3 HINTS /usr/bin)
execute_process(COMMAND ${SLVN_PYTHON3} -c "import fontTools"
                RESULT_VARIABLE _fonttools_missing OUTPUT_QUIET ERROR_QUIET)
if(NOT SLVN_PYTHON3 OR _fonttools_missing)
    message(FATAL_ERROR "python3 with fontTools is needed to make the client's fonts "
                        "(Debian package python3-fonttools; scripts/install-deps.sh installs it)")
endif()

set(_font_dir ${CMAKE_CURRENT_BINARY_DIR}/fonts)
set(_font_script ${CMAKE_SOURCE_DIR}/resources/fonts/make_fonts.py)
set(_font_outputs "")
set(_qrc_entries "")
# style of the client's file, DejaVu file, package that carries it
foreach(_font "Regular;DejaVuSans.ttf;fonts-dejavu-core" "Bold;DejaVuSans-Bold.ttf;fonts-dejavu-core"
              "Italic;DejaVuSans-Oblique.ttf;fonts-dejavu-extra")
    list(GET _font 0 _style)
    list(GET _font 1 _source_name)
    list(GET _font 2 _package)
    find_file(SLVN_FONT_SOURCE_${_style} ${_source_name} PATHS /usr/share/fonts/truetype/dejavu
              NO_DEFAULT_PATH)
    set(_source ${SLVN_FONT_SOURCE_${_style}})
    if(NOT _source)
        message(FATAL_ERROR "${_source_name} not found (Debian package ${_package})")
    endif()
    set(_target ${_font_dir}/PTVemraFact-${_style}.ttf)
    add_custom_command(OUTPUT ${_target}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_font_dir}
        COMMAND ${SLVN_PYTHON3} ${_font_script} ${_source} ${_target}
        DEPENDS ${_font_script} ${_source}
        COMMENT "Making PTVemraFact-${_style}.ttf from ${_source_name}"
        VERBATIM)
    list(APPEND _font_outputs ${_target})
    string(APPEND _qrc_entries "        <file alias=\"PTVemraFact-${_style}.ttf\">${_target}</file>\n")
endforeach()
string(APPEND _qrc_entries
    "        <file alias=\"LICENSE-DejaVu.txt\">${CMAKE_SOURCE_DIR}/resources/fonts/LICENSE-DejaVu.txt</file>\n")
set(_fonts_qrc ${CMAKE_CURRENT_BINARY_DIR}/client_fonts.qrc)
file(CONFIGURE OUTPUT ${_fonts_qrc} CONTENT
    "<RCC>\n    <qresource prefix=\"/fonts\">\n${_qrc_entries}    </qresource>\n</RCC>\n")
set_source_files_properties(${_fonts_qrc} PROPERTIES SKIP_AUTORCC ON)
qt5_add_resources(_fonts_rcc ${_fonts_qrc})
target_sources(client PRIVATE ${_font_outputs} ${_fonts_rcc})
