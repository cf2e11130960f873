#pragma once
#include <string>

struct CliOptions {
    enum class Command { Run, List, Help };

    Command command = Command::Help;
    int mode = -1;
    std::string drive;      // empty: the first removable volume
    std::string host;       // empty: the built-in download host
    std::string mountTable; // empty: the system's
    std::string sysfs;      // empty: the system's
    bool yes = false;
    bool watch = false; // with --list: go on printing changes
};

inline constexpr int kExitUsage = 64;    // bad arguments, nothing touched
inline constexpr int kExitSoftware = 70; // the run could not be started
inline constexpr int kExitBusy = 75;     // another update runs from this program folder

// Parses the arguments after the program name; false with a message when
// they are not understood.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

const char* CliUsage();
