#include "app/CommandLineInfo.h"
#include "app/FenrowApp.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    // Answered before any window or bus is touched.
    CCommandLineInfo cmdInfo;
    for (int i = 1; i < argc; ++i)
        cmdInfo.ParseParam(QString::fromLocal8Bit(argv[i]));
    if (cmdInfo.m_bShowHelp || cmdInfo.m_bShowVersion) {
        std::fputs(cmdInfo.m_bShowHelp ? CommandLineUsage() : "fenrow " FENROW_VERSION "\n", stdout);
        return 0;
    }
    CFenrowApp::PrepareForCommandLine(argc, argv);
    CFenrowApp theApp(argc, argv);
    theApp.InitInstance();
    return theApp.ExitInstance();
}
