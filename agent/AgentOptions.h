#pragma once
// fenrow-agent's command line.
#include <string>

inline constexpr int kAgentExitUsage = 64;   // bad arguments
inline constexpr int kAgentExitNoBus = 69;   // no session bus: nobody to tell anything
inline constexpr int kAgentExitNoWatch = 70; // the mount table cannot be watched

struct AgentOptions {
    enum class Command { Watch, Disable, Enable, Help, Version };
    Command command = Command::Watch;
    std::string host;       // --host HOST[:PORT]
    std::string mountTable; // --mount-table FILE
    std::string sysfs;      // --sysfs DIR
};

// argv without the program's name; false with the reason in error.
bool ParseAgentOptions(int argc, char** argv, AgentOptions& options, std::string& error);
const char* AgentUsage();
