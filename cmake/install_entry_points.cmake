# Run by `cmake --install` (and by CPack): writes the desktop entry with the
# launcher's full installed path in Exec, since the prefix's bin need not be
# on the PATH a desktop starts programs with.
#   VD_DESKTOP_SOURCE  the entry with @VD_DESKTOP_EXEC@ in it
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(launcher "${prefix}/bin/veldrun")
# The Exec key's quoting: a path of plain characters stands as it is; any
# other is quoted, with " ` $ \ escaped inside the quotes, then every \
# doubled again for the string value, and % doubled for the field codes.
if(launcher MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
  set(VD_DESKTOP_EXEC "${launcher}")
else()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${launcher}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(VD_DESKTOP_EXEC "\"${quoted}\"")
endif()
set(entry "$ENV{DESTDIR}${prefix}/share/applications/veldrun.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${VD_DESKTOP_SOURCE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
