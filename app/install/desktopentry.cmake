# Runs at install time: writes the desktop entry with the executable's absolute installed path,
# which only the install step knows (`cmake --install --prefix` may move the prefix).
#   SLVN_DESKTOP_TEMPLATE  the entry's template
#   SLVN_DESKTOP_BIN_DIR   the installed executable's folder, relative to the prefix
set(_prefix "${CMAKE_INSTALL_PREFIX}")
get_filename_component(_prefix "${_prefix}" ABSOLUTE)
set(_program "${_prefix}/${SLVN_DESKTOP_BIN_DIR}/selvarine-client")
# A path with a blank or a character the desktop entry reserves is quoted, and within the quotes
# the four characters that stay special are escaped.
if(_program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" _escaped "${_program}")
    # the entry's own string escaping doubles every backslash again
    string(REPLACE "\\" "\\\\" _escaped "${_escaped}")
    set(SLVN_DESKTOP_EXEC "\"${_escaped}\"")
else()
    set(SLVN_DESKTOP_EXEC "${_program}")
endif()
set(_entry "$ENV{DESTDIR}${_prefix}/share/applications/selvarine-client.desktop")
message(STATUS "Installing: ${_entry}")
configure_file("${SLVN_DESKTOP_TEMPLATE}" "${_entry}" @ONLY)
