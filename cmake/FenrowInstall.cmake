# Install-time helpers for files that name the install prefix. Each file is
# configured (or linked) into a staging folder of the build tree first and
# then installed with file(INSTALL), so that files and the folders made for
# them get fixed modes (0644, folders 0755) whatever the installer's umask,
# and DESTDIR is honoured as for every other installed file.
#   FENROW_INSTALL_STAGING: the staging folder (set by the caller).

# Installs template (a configure_file input, @VAR@ form) as destination/name.
function(fenrow_install_configured template destination name)
  set(staged "${FENROW_INSTALL_STAGING}/${destination}/${name}")
  configure_file("${template}" "${staged}" @ONLY)
  file(INSTALL "${staged}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# Installs a symbolic link destination/name that leads to target.
function(fenrow_install_link target destination name)
  set(staged "${FENROW_INSTALL_STAGING}/${destination}/${name}")
  file(MAKE_DIRECTORY "${FENROW_INSTALL_STAGING}/${destination}")
  file(CREATE_LINK "${target}" "${staged}" SYMBOLIC)
  file(INSTALL "${staged}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}")
endfunction()
