#pragma once
#include <string>

struct CliOptions {
    enum class Command { Run, List, Help, Version };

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
// "n" (or no answer) to the question before a format: nothing was done.
inline constexpr int kExitNotConfirmed = 80;
// A run stopped by SIGINT, SIGTERM or SIGHUP ends with 128 + the signal's
// number, as a shell reports a program that the signal ended (130 for
// Ctrl-C): after the stop, not in its place.
inline constexpr int kExitStoppedBase = 128;

// Parses the arguments after the program name; false with a message when
// they are not understood.
bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error);

const char* CliUsage();
// "fenrow-cli VERSION"
std::string CliVersion();
