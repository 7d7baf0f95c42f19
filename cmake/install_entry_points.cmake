# Run by `cmake --install`: writes the launcher and the desktop entry for the
# prefix being installed to. The launcher finds the program, the legends and
# the settings by their paths relative to itself, so an install moved as a
# whole (or unpacked into another root) still runs; the desktop entry's Exec
# names the launcher in full, since the prefix's bin need not be on the PATH
# a desktop starts programs with.
#   VD_SOURCE_DIR       the source tree (res/veldrun.desktop.in)
#   VD_LAUNCHER_SOURCE  the launcher with @VD_BIN_TO_LIB@, _DATA@, _ETC@ in it
#   VD_DATADIR, VD_SYSCONFDIR  as GNUInstallDirs gave them (relative to the
#                       prefix, or absolute)
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(bin "${prefix}/bin")

function(vd_under_prefix out dir)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
vd_under_prefix(datadir "${VD_DATADIR}")
vd_under_prefix(sysconfdir "${VD_SYSCONFDIR}")
file(RELATIVE_PATH VD_BIN_TO_LIB "${bin}" "${prefix}/lib/veldrun")
file(RELATIVE_PATH VD_BIN_TO_DATA "${bin}" "${datadir}/veldrun")
file(RELATIVE_PATH VD_BIN_TO_ETC "${bin}" "${sysconfdir}/veldrun")
set(launcher "$ENV{DESTDIR}${bin}/veldrun")
message(STATUS "Installing: ${launcher}")
configure_file("${VD_LAUNCHER_SOURCE}" "${launcher}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${launcher}")

# The Exec key's quoting: a path of plain characters stands as it is; any
# other is quoted, with " ` $ \ escaped inside the quotes, then every \
# doubled again for the string value, and % doubled for the field codes.
set(path "${bin}/veldrun")
if(path MATCHES "^[A-Za-z0-9/._+,:@=-]+$")
  set(VD_DESKTOP_EXEC "${path}")
else()
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" quoted "${path}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "%" "%%" quoted "${quoted}")
  set(VD_DESKTOP_EXEC "\"${quoted}\"")
endif()
set(entry "$ENV{DESTDIR}${datadir}/applications/veldrun.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${VD_SOURCE_DIR}/res/veldrun.desktop.in" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
