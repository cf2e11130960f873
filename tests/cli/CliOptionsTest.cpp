// fenrow-cli's command line.
#include "cli/CliOptions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

bool Parse(const std::vector<const char*>& args, CliOptions& options, std::string& error)
{
    return ParseCliOptions(static_cast<int>(args.size()), args.data(), options, error);
}

} // namespace

TEST(CliOptions, VersionAndHelpNeedNoMode)
{
    CliOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"--version"}, options, error)) << error;
    EXPECT_EQ(options.command, CliOptions::Command::Version);
    ASSERT_TRUE(Parse({"-V"}, options, error)) << error;
    EXPECT_EQ(options.command, CliOptions::Command::Version);
    ASSERT_TRUE(Parse({"--help", "--version"}, options, error)) << error;
    EXPECT_EQ(options.command, CliOptions::Command::Help);
    EXPECT_TRUE(CliVersion().starts_with("fenrow-cli ")) << CliVersion();
    EXPECT_FALSE(Parse({}, options, error));
}

// The statuses of the program's own are none of the run's result codes.
TEST(CliOptions, ExitStatusesOfTheProgramsOwnAreApart)
{
    for (int own : {kExitUsage, kExitSoftware, kExitBusy, kExitNotConfirmed, kExitStoppedBase + SIGINT})
        EXPECT_GT(own, 12);
    EXPECT_NE(kExitNotConfirmed, kExitUsage);
    EXPECT_EQ(kExitStoppedBase + 2, 130) << "Ctrl-C's status as shells report it";
}
