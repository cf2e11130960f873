/*
 * Turns the argument list into the public fields that tell the program how to start.
 * ParseCommandLine walks the list and handles the one switch that takes a value itself; each other
 * argument goes to ParseParam, which strips the prefix character and tries the start modes, then
 * help and version, then the registration table. Fields are only set, never cleared, so a second
 * parse on the same object adds to the first.
 */
#include "app/CommandLineInfo.h"

namespace {

struct SwitchEntry {
    const char* name;
    CCommandLineInfo::ShellCommand command;
    bool perUser;
};

// Names are compared whole, so Register does not also catch RegisterPerUser and the order of rows
// does not matter.
constexpr SwitchEntry kRegistrationSwitches[] = {
    {"Register", CCommandLineInfo::AppRegister, false},
    {"Regserver", CCommandLineInfo::AppRegister, false},
    {"RegisterPerUser", CCommandLineInfo::AppRegister, true},
    {"RegserverPerUser", CCommandLineInfo::AppRegister, true},
    {"Unregister", CCommandLineInfo::AppUnregister, false},
    {"Unregserver", CCommandLineInfo::AppUnregister, false},
    {"UnregisterPerUser", CCommandLineInfo::AppUnregister, true},
    {"UnregserverPerUser", CCommandLineInfo::AppUnregister, true},
};

bool Is(const QString& flag, const char* name)
{
    return flag.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

const char* CommandLineUsage()
{
    return "usage: fenrow [SWITCH]\n"
           "\n"
           "Opens the window that updates a speed-camera detector through its memory card.\n"
           "Switches begin with - or / and are read in any case:\n"
           "\n"
           "  -Regserver, /Register    register the automation server system-wide and exit\n"
           "  -RegserverPerUser        register it for this user alone and exit\n"
           "  /Unregserver, -UnregserverPerUser\n"
           "                           remove that registration and exit\n"
           "  -Card ROOT               open with the card mounted at ROOT chosen\n"
           "  -Embedding, -Automation  start as the automation server Fenrow.Application\n"
           "  --help, --version        print this or the version and exit\n"
           "\n"
           "Without a window: fenrow-cli --help. The manual: man fenrow.\n";
}

void CCommandLineInfo::ParseCommandLine(const QStringList& arguments)
{
    // Index 0 is the program's own name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // The one switch with a value: it takes the next argument.
        const QString& argument = arguments[i];
        // A Card switch at the very end has no value; it falls through to ParseParam, which knows
        // no such name, and m_strCard stays as it was.
        if ((argument.startsWith(QLatin1Char('-')) || argument.startsWith(QLatin1Char('/'))) &&
            Is(argument.mid(1), "Card") && i + 1 < arguments.size()) {
            // Stepping past the value keeps it from being read as a switch, since a mount path
            // begins with '/' too: in "-Card /h" the root /h would otherwise ask for help.
            m_strCard = arguments[++i];
            continue;
        }
        ParseParam(argument);
    }
}

void CCommandLineInfo::ParseParam(const QString& argument)
{
    if (!argument.startsWith(QLatin1Char('-')) && !argument.startsWith(QLatin1Char('/')))
        return;
    const QString flag = argument.mid(1);
    if (Is(flag, "Embedding")) {
        m_bRunEmbedded = true;
        return;
    }
    if (Is(flag, "Automation")) {
        m_bRunAutomated = true;
        return;
    }
    // Only one prefix character was cut off, so --help arrives here as "-help" and needs its own
    // entry.
    for (const char* help : {"help", "-help", "h", "?"}) {
        if (Is(flag, help))
            m_bShowHelp = true;
    }
    for (const char* version : {"version", "-version"}) {
        if (Is(flag, version))
            m_bShowVersion = true;
    }
    for (const SwitchEntry& entry : kRegistrationSwitches) {
        if (Is(flag, entry.name)) {
            // Command and scope are set together, so of several registration switches the last one
            // decides both.
            m_nShellCommand = entry.command;
            m_bRegisterPerUser = entry.perUser;
            return;
        }
    }
}
