#include "app/FenrowApp.h"

#include "app/AutomationRegistration.h"
#include "app/CommandLineInfo.h"
#include "app/FenrowDlg.h"
#include "app/MessageBox.h"
#include "app/OleLock.h"
#include "app/OleObjectFactory.h"
#include "app/Resources.h"
#include "app/ServerLifetime.h"
#include "platform/ProgramFolder.h"
#include "res/Resource.h"

#include <cstdio>
#include <memory>
#include <string>

BOOL AfxOleInit()
{
    // The D-Bus library is linked in, so nothing is left to load or to fail;
    // connecting to a bus is the server's business, later.
    return TRUE;
}

CFenrowApp::CFenrowApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // The dialog ends the program; a hidden dialog (kept for an automation
    // client) must not.
    setQuitOnLastWindowClosed(false);
    // The desktop matches the window to its entry (and so its icon) by this name.
    setDesktopFileName(QStringLiteral("org.fenrow.Fenrow"));
}

void CFenrowApp::PrepareForCommandLine(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    CCommandLineInfo cmdInfo;
    cmdInfo.ParseCommandLine(arguments);
    const bool automation = cmdInfo.m_bRunEmbedded || cmdInfo.m_bRunAutomated;
    if (!automation && cmdInfo.m_nShellCommand != CCommandLineInfo::FileNew)
        qputenv("QT_QPA_PLATFORM", "minimal");
}

BOOL CFenrowApp::InitInstance()
{
    return InitInstance(arguments());
}

BOOL CFenrowApp::InitInstance(const QStringList& arguments)
{
    if (!AfxOleInit()) {
        AfxMessageBox(nullptr, LoadString(IDS_OLE_INIT_FAILED));
        return FALSE;
    }
    setOrganizationName(QLatin1String(kRegistryKey));

    CCommandLineInfo cmdInfo;
    cmdInfo.ParseCommandLine(arguments);

    std::unique_ptr<CServerLifetime> serverLifetime;
    if (cmdInfo.m_bRunEmbedded || cmdInfo.m_bRunAutomated) {
        AfxOleSetUserCtrl(false);
        if (!COleObjectFactory::RegisterAll())
            std::fprintf(stderr, "fenrow: cannot serve \"%s\" on the session bus; running without it\n", kProgId);
        serverLifetime = std::make_unique<CServerLifetime>(QDBusConnection::sessionBus());
    } else if (cmdInfo.m_nShellCommand != CCommandLineInfo::FileNew && !MayRegister(cmdInfo.m_bRegisterPerUser)) {
        RefuseSystemWideRegistration();
        return FALSE;
    } else if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppUnregister) {
        UpdateRegistryAll(false, cmdInfo.m_bRegisterPerUser);
        UnRegisterTypeLib(cmdInfo.m_bRegisterPerUser);
        return FALSE;
    } else {
        // An ordinary start keeps the user's own registration current: the
        // system-wide one is the installer's business (-Regserver), and
        // whoever runs this start may be root in a build folder. Failures are
        // not reported: the program may lack the rights, and the dialog still
        // runs.
        const bool perUser =
            cmdInfo.m_nShellCommand == CCommandLineInfo::AppRegister ? cmdInfo.m_bRegisterPerUser : true;
        UpdateRegistryAll(true, perUser);
        RegisterTypeLib(perUser);
        if (cmdInfo.m_nShellCommand == CCommandLineInfo::AppRegister)
            return FALSE;
    }

    {
        CFenrowDlg dlg;
        dlg.m_runRequest = m_runRequest;
        dlg.ChooseCard(cmdInfo.m_strCard);
        AfxSetMainWnd(&dlg);
        dlg.DoModal();
        AfxSetMainWnd(nullptr);
    } // the dialog's destruction ends any run
    return FALSE;
}

void CFenrowApp::RefuseSystemWideRegistration()
{
    std::string folder;
    GetProgramFolder(folder);
    std::fprintf(stderr,
                 "fenrow: only the installed program registers system-wide (%s/lib/fenrow/fenrow); this one runs from "
                 "%s. -RegserverPerUser and -UnregserverPerUser register it for you alone.\n",
                 qUtf8Printable(GetInstallPrefix()), folder.c_str());
    m_nExitCode = kExitNotInstalled;
}

int CFenrowApp::ExitInstance()
{
    COleObjectFactory::RevokeAll();
    return m_nExitCode;
}
