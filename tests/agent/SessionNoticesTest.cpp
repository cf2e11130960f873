/*
 * Turns a user's autostart entry off and on again, with XDG_CONFIG_HOME pointing into a new
 * temporary folder. The order matters: the entry has to be written before its removal can show,
 * and the second TurnOn then meets a file that is already gone.
 */
#include "agent/AutostartSwitch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// fenrow-agent --disable writes the user's autostart entry that turns the
// desktop's start of the agent off, --enable removes it again.
TEST(AutostartSwitch, DisableWritesTheUsersHiddenEntryAndEnableRemovesIt)
{
    char folder[] = "/tmp/fenrow-autostart-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    // Nothing here creates this folder, so TurnOff has to make the whole path itself.
    const std::string config = std::string(folder) + "/config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string entry = config + "/autostart/org.fenrow.Fenrow.Agent.desktop";
    EXPECT_EQ(CAutostartSwitch::UserEntryPath(), entry);

    std::string error;
    ASSERT_TRUE(CAutostartSwitch::TurnOff(error)) << error;
    std::ifstream written(entry);
    const std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos) << text;
    // The newlines on both sides ask for a whole line, so a longer key that ends in Hidden would
    // not pass.
    EXPECT_NE(text.find("\nHidden=true\n"), std::string::npos) << text;
    ASSERT_TRUE(CAutostartSwitch::TurnOn(error)) << error;
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_TRUE(CAutostartSwitch::TurnOn(error)) << "already on: " << error;

    // A relative XDG_CONFIG_HOME is no base folder: ~/.config then.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::setenv("HOME", folder, 1);
    EXPECT_EQ(CAutostartSwitch::UserEntryPath(),
              std::string(folder) + "/.config/autostart/org.fenrow.Fenrow.Agent.desktop");
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(folder);
}
