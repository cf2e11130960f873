/*
 * Switches the session start by writing or removing one desktop entry of the user's. TurnOff
 * builds the entry under a temporary name and renames it into place, so a reader sees either the
 * former file or the finished one; TurnOn deletes it.
 */
#include "agent/AutostartSwitch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

std::string ConfigHome()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // The base directory rules take only an absolute path from the variable.
    if (config != nullptr && config[0] == '/')
        return config;
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config";
}

} // namespace

std::string CAutostartSwitch::UserEntryPath()
{
    return ConfigHome() + "/autostart/" + kEntryName;
}

bool CAutostartSwitch::TurnOff(std::string& error)
{
    const std::filesystem::path path = UserEntryPath();
    std::error_code made;
    // A failure here is not reported by itself: the file below cannot be opened then, and that is
    // what the caller hears of.
    std::filesystem::create_directories(path.parent_path(), made);
    const std::filesystem::path partial = path.string() + ".new";
    {
        std::ofstream entry(partial, std::ios::trunc);
        entry << "[Desktop Entry]\n"
                 "Type=Application\n"
                 "Name=Fenrow card watcher\n"
                 "Exec=fenrow-agent\n"
                 "Hidden=true\n";
        // Closing flushes the buffer, so a full disk shows in the stream's state before the
        // rename.
        entry.close();
        if (!entry) {
            error = "cannot write " + partial.string();
            return false;
        }
    }
    std::error_code renamed;
    std::filesystem::rename(partial, path, renamed);
    if (renamed) {
        error = "cannot write " + path.string() + ": " + renamed.message();
        return false;
    }
    return true;
}

bool CAutostartSwitch::TurnOn(std::string& error)
{
    std::error_code removed;
    // An entry that is not there sets no error, so turning on twice succeeds.
    std::filesystem::remove(UserEntryPath(), removed);
    if (removed) {
        error = "cannot remove " + UserEntryPath() + ": " + removed.message();
        return false;
    }
    return true;
}
