# Runs at install time: writes the desktop entry and the D-Bus activation file
# with the program's installed path, so that an install
# to another prefix (cmake --install --prefix ...) names the right program.
set(FENROW_PROGRAM "${CMAKE_INSTALL_PREFIX}/lib/fenrow/fenrow")
fenrow_install_configured("${FENROW_RES_DIR}/org.fenrow.Fenrow.desktop.in" share/applications
                          org.fenrow.Fenrow.desktop)
fenrow_install_configured("${FENROW_RES_DIR}/Fenrow.Application.service.in" share/dbus-1/services
                          Fenrow.Application.service)
# The command on the PATH; through the link the program still finds its folder.
fenrow_install_link(../lib/fenrow/fenrow bin fenrow)
