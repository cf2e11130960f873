#pragma once
// The program's command line: arguments that begin with '-' or '/' are
// switches, compared without regard to case; everything else is ignored.
#include <QStringList>

class CCommandLineInfo {
public:
    enum ShellCommand { FileNew, AppRegister, AppUnregister };

    void ParseCommandLine(const QStringList& arguments);
    // Reads one argument (without the program's name).
    void ParseParam(const QString& argument);

    ShellCommand m_nShellCommand = FileNew;
    bool m_bRunEmbedded = false; // started by the bus for a client
    bool m_bRunAutomated = false;
    bool m_bRegisterPerUser = false;
    // -help, --help, -h, /? and -version, --version: printed on standard
    // output instead of a window, with no display needed.
    bool m_bShowHelp = false;
    bool m_bShowVersion = false;
    // -Card ROOT: the card the window starts with chosen (the session
    // agent's Open Fenrow); empty: the first removable volume.
    QString m_strCard;
};

// The switches, for --help.
const char* CommandLineUsage();
