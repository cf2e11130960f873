/*
 * Runs the application object through its life; ExitInstance supplies the exit status.
 */
#include "app/FenrowApp.h"

int main(int argc, char* argv[])
{
    CFenrowApp::PrepareForCommandLine(argc, argv);
    CFenrowApp theApp(argc, argv);
    theApp.InitInstance();
    return theApp.ExitInstance();
}
