#pragma once
// The agent's start with the session, turned off and on as the desktop does
// it: the package installs the entry in the system's autostart folder
// (/etc/xdg/autostart/org.fenrow.Fenrow.Agent.desktop), and a user's entry
// of the same name in $XDG_CONFIG_HOME/autostart (~/.config/autostart) takes
// its place; one that says Hidden=true turns it off for that user. The
// desktops' own settings (a session's start-up programs) write the same file.
#include <string>

class CAutostartSwitch {
public:
    static constexpr const char* kEntryName = "org.fenrow.Fenrow.Agent.desktop";

    // The user's entry: $XDG_CONFIG_HOME/autostart/NAME, or ~/.config/...
    static std::string UserEntryPath();
    // Writes the user's entry that turns the start off; false with a reason.
    static bool TurnOff(std::string& error);
    // Removes the user's entry, so that the system's counts again.
    static bool TurnOn(std::string& error);
};
