#pragma once
// The automation server's registration on the desktop's object bus: a D-Bus
// activation file that starts this executable for a client ("-Embedding"),
// and the introspection data of IFenrow (the library "Fenrow" 1.0) beside it.
// The per-user forms live under $XDG_DATA_HOME/dbus-1/, the plain ones under
// the installation prefix's share/dbus-1/.
#include <QString>

inline constexpr const char* kProgId = "Fenrow.Application";
inline constexpr const char* kInterfaceIFenrow = "Fenrow.IFenrow";

// Whether the program runs from its installed folder, <prefix>/lib/fenrow/.
// Only such a program registers in the prefix (system-wide): a build folder's
// path there would be started by every user's session bus.
bool IsInstalledProgram();
// Whether this program may write or remove the registration of that form.
bool MayRegister(bool perUser);
// The installation prefix: the folder above lib/fenrow/ when the program runs
// from its installed folder, else the prefix the build was configured with.
QString GetInstallPrefix();
// The dbus-1 folder that a registration of that form uses.
QString GetRegistrationFolder(bool perUser);
QString GetServiceFilePath(bool perUser);
QString GetTypeLibPath(bool perUser);

// The activation file's text for an executable.
QString MakeServiceFile(const QString& executable);

// Writes (register) or removes (unregister) the activation file. The plain
// (system-wide) forms do nothing and fail for a program that is not installed.
bool UpdateRegistryAll(bool bRegister, bool perUser);
bool RegisterTypeLib(bool perUser);
bool UnRegisterTypeLib(bool perUser);
