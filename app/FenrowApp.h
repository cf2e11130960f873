#pragma once
// The application object: prepares what the main dialog needs, reads the
// command line, keeps the automation server registered, and runs the dialog
// modally; the program ends when the dialog does.
#include "platform/Types.h"
#include "update/UpdateRunRequest.h"

#include <QApplication>
#include <QStringList>

class CFenrowApp : public QApplication {
public:
    // Where the framework keeps the program's settings (QSettings' organisation).
    static constexpr const char* kRegistryKey = "Local AppWizard-Generated Applications";
    // The exit status of a system-wide registration command that a program
    // outside its installed folder refuses.
    static constexpr int kExitNotInstalled = 1;

    CFenrowApp(int& argc, char** argv);

    // A registration command shows no window, so it needs no display: call
    // before the application object exists.
    static void PrepareForCommandLine(int argc, char** argv);

    // Always FALSE: the dialog has run (or a registration command has been
    // carried out) and the program is to end.
    BOOL InitInstance();
    BOOL InitInstance(const QStringList& arguments);
    int ExitInstance();

    // What the dialog's runs start from (tests point it at other drives).
    UpdateRunRequest m_runRequest;
    // What ExitInstance returns: 0, or kExitNotInstalled.
    int m_nExitCode = 0;

private:
    void RefuseSystemWideRegistration();
};

// Sets up the automation support: the D-Bus library that Qt links. A session
// bus is not needed here; without one the program runs without the server.
BOOL AfxOleInit();
