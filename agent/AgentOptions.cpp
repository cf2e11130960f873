/*
 * Turns the argument list into an AgentOptions and supplies the usage text. The parser walks the
 * list once from index 0, so the caller has to leave the program's name out. Parsing stops at the
 * first bad argument, and options then keeps what was set before it.
 */
#include "agent/AgentOptions.h"

#include <string_view>

bool ParseAgentOptions(int argc, char** argv, AgentOptions& options, std::string& error)
{
    for (int i = 0; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Stays null for the command switches, which take no value. The last command wins, so
        // --disable --enable ends as Enable.
        std::string* value = nullptr;
        if (argument == "--disable") {
            options.command = AgentOptions::Command::Disable;
        } else if (argument == "--enable") {
            options.command = AgentOptions::Command::Enable;
        } else if (argument == "--help" || argument == "-h") {
            options.command = AgentOptions::Command::Help;
        } else if (argument == "--version") {
            options.command = AgentOptions::Command::Version;
        } else if (argument == "--host") {
            value = &options.host;
        } else if (argument == "--mount-table") {
            value = &options.mountTable;
        } else if (argument == "--sysfs") {
            value = &options.sysfs;
        } else {
            error = "unknown argument " + std::string(argument);
            return false;
        }
        if (value != nullptr) {
            // An empty value counts as missing. With --host h:80 --help, the ++i below moves i
            // from 0 to 1 and the loop resumes at 2, so h:80 is not read as an option.
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                error = std::string(argument) + " needs a value";
                return false;
            }
            *value = argv[++i];
        }
    }
    return true;
}

const char* AgentUsage()
{
    return "usage: fenrow-agent [--host HOST[:PORT]] [--mount-table FILE] [--sysfs DIR]\n"
           "       fenrow-agent --disable | --enable | --help | --version\n"
           "Watches the cards the desktop mounts, checks a detector's card read-only once per insertion\n"
           "and offers the update by a desktop notification.\n"
           "  --disable   stop it and keep it from starting with your session (as the desktop's own\n"
           "              start-up settings do: ~/.config/autostart/org.fenrow.Fenrow.Agent.desktop)\n"
           "  --enable    let it start with your session again\n";
}
