/*
 * Turns the arguments into a CliOptions in two stages. The loop records what it meets and refuses
 * unknown words and missing values; the checks after it judge the combination and pick one
 * command, so "--list check" and "check --list" fail alike. After a failure options may be half
 * filled, and the error text is what the caller can use. The usage text is a separate literal, so
 * a change to the names accepted here needs a matching change there.
 */
#include "cli/CliOptions.h"

#include "update/FileUpdateTaskflow.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace {

// The parser takes a negative mode as "none given yet", so the values here must not be negative.
// The keys view string literals, which live as long as the program.
const std::map<std::string_view, int> kModes{
    {"points", UPDATE_MODE_POINTS},
    {"firmware", UPDATE_MODE_FIRMWARE},
    {"rebuild", UPDATE_MODE_REBUILD},
    {"check", UPDATE_MODE_CHECK},
};

// Options that take a value, and where the value goes.
std::string* ValueSlot(std::string_view name, CliOptions& options)
{
    // The pointer leads into the caller's options, so the value is stored straight in its field.
    // Names must match whole: "--drive=X" finds no slot and ends as an unexpected argument.
    if (name == "--drive")
        return &options.drive;
    if (name == "--host")
        return &options.host;
    if (name == "--mount-table")
        return &options.mountTable;
    if (name == "--sysfs")
        return &options.sysfs;
    return nullptr;
}

bool ValidHost(const std::string& host)
{
    // Checks characters, not structure. Colons and brackets let a port or a bracketed IPv6 literal
    // through, while a slash refuses a full URL. The explicit ranges keep the test independent of
    // the locale.
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == ':' || c == '[' || c == ']';
    };
    return !host.empty() && std::all_of(host.begin(), host.end(), allowed);
}

} // namespace

const char* CliUsage()
{
    return "usage: fenrow-cli points|firmware|rebuild|check [--drive ROOT] [--host HOST[:PORT]]\n"
           "                  [--mount-table FILE] [--sysfs DIR] [--yes]\n"
           "       fenrow-cli --list [--watch] [--mount-table FILE] [--sysfs DIR]\n"
           "       fenrow-cli --help | --version\n"
           "\n"
           "  points     put the current speed-camera point data onto the card\n"
           "  firmware   put the current firmware image onto the card\n"
           "  rebuild    format the card as FAT32 and rebuild its whole system data (the format\n"
           "             runs as root through fenrow-format: pkexec asks for a password); a card\n"
           "             that holds anything besides the detector's data is named in the question,\n"
           "             with what would be lost\n"
           "  check      compare the card with the server's current files, writing nothing to it:\n"
           "             each file current, outdated, missing or damaged\n"
           "\n"
           "  --drive ROOT         the card's mount point (default: the first removable volume,\n"
           "                       named before the run)\n"
           "  --host HOST[:PORT]   download from this server for this run (a mirror)\n"
           "  --mount-table FILE   read this mount table instead of /proc/self/mountinfo\n"
           "  --sysfs DIR          read this sysfs tree instead of /sys\n"
           "  --yes                do not ask before formatting\n"
           "  --list               list the removable volumes: root, size (MB = 1000000 bytes),\n"
           "                       file system\n"
           "  --watch              then print a line for each volume that comes (added ...)\n"
           "                       or goes (removed ROOT), until interrupted\n"
           "\n"
           "The exit status is the run's result code: 0 done, 1 download failed, 2 no ready card,\n"
           "4 format failed (also when the password was refused), 5 copy failed, 6 check failed,\n"
           "7 unpack failed, 8 the card was left unmounted (insert it again), 9 the card is\n"
           "write-protected, 12 the card lost data it had accepted (failing or counterfeit);\n"
           "check: 0 every file current, 10 some file outdated or missing, 11 some file damaged\n"
           "(unreadable from the card), 6 the card went away during the check;\n"
           "64 bad arguments, 75 another update runs from the same staging folder, 80 the format\n"
           "was not confirmed (nothing was done); 130, 143, 129: stopped by SIGINT (Ctrl-C),\n"
           "SIGTERM or SIGHUP, as closing the window stops a run (the download under way is\n"
           "kept and resumed by the next run; the log's last line says the run was stopped).\n"
           "\n"
           "Files: the staging folder UpdateData/ and Log.txt are kept beside the program when\n"
           "its folder is writable (a build folder, a portable copy); otherwise in\n"
           "$XDG_CACHE_HOME/fenrow/UpdateData/ (~/.cache/fenrow/UpdateData/) and\n"
           "$XDG_STATE_HOME/fenrow/Log.txt (~/.local/state/fenrow/Log.txt).\n";
}

std::string CliVersion()
{
    // The two literals are joined at compile time, so FENROW_VERSION must expand to a string
    // literal.
    return "fenrow-cli " FENROW_VERSION;
}

bool ParseCliOptions(int argc, const char* const* argv, CliOptions& options, std::string& error)
{
    // Starts from the defaults, so nothing from an earlier parse survives.
    options = CliOptions{};
    bool list = false;
    bool help = false;
    bool version = false;
    for (int i = 0; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (std::string* slot = ValueSlot(arg, options)) {
            // An empty value is refused because an empty field means "use the default": --drive
            // with an unset shell variable would otherwise quietly select the first removable
            // volume.
            if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
                error = std::string(arg) + " needs a value";
                return false;
            }
            *slot = argv[++i];
        } else if (arg == "--yes" || arg == "-y") {
            options.yes = true;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--watch") {
            options.watch = true;
        } else if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version" || arg == "-V") {
            // A second mode word fails the test for a negative mode and falls through to the
            // error: "check rebuild" is refused, naming "rebuild".
            version = true;
        } else if (auto mode = kModes.find(arg); mode != kModes.end() && options.mode < 0) {
            options.mode = mode->second;
        } else {
            error = "unexpected argument: " + std::string(arg);
            return false;
        }
    }
    // Runs after the loop, so with --host given twice the last one is judged. It also comes before
    // the choice of command: a malformed host is an error even beside --help.
    if (!options.host.empty() && !ValidHost(options.host)) {
        error = "not a host[:port]: " + options.host;
        return false;
    }
    // Roots end with '/' throughout the drive code, and the given mount point has to match one of
    // them: "/media/card" becomes "/media/card/".
    if (!options.drive.empty() && options.drive.back() != '/')
        options.drive += '/';
    if (options.watch && !list && !help && !version) {
        error = "--watch goes with --list";
        return false;
    }
    // The order of these branches is the precedence: help wins over version, and both win over
    // --list and a mode, so "check --help" prints the usage and runs nothing.
    if (help) {
        options.command = CliOptions::Command::Help;
    } else if (version) {
        options.command = CliOptions::Command::Version;
    } else if (list) {
        if (options.mode >= 0) {
            error = "--list takes no mode";
            return false;
        }
        options.command = CliOptions::Command::List;
    } else if (options.mode >= 0) {
        options.command = CliOptions::Command::Run;
    } else {
        // Also reached with no arguments at all, or with options alone, such as "--yes".
        error = "no mode given";
        return false;
    }
    return true;
}
