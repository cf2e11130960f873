# Runs at install time: writes the desktop entry and the D-Bus activation file
# with the program's installed path, so that an install
# to another prefix (cmake --install --prefix ...) names the right program.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(FENROW_PROGRAM "${CMAKE_INSTALL_PREFIX}/lib/fenrow/fenrow")
foreach(pair
    "fenrow.desktop.in|share/applications/fenrow.desktop"
    "Fenrow.Application.service.in|share/dbus-1/services/Fenrow.Application.service")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 template)
  list(GET pair 1 target)
  message(STATUS "Installing: ${root}/${target}")
  configure_file("${FENROW_RES_DIR}/${template}" "${root}/${target}" @ONLY)
endforeach()
# The command on the PATH; through the link the program still finds its folder.
file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK ../lib/fenrow/fenrow "${root}/bin/fenrow" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/fenrow -> ../lib/fenrow/fenrow")
