// Which fenrow-format a program hands to pkexec (or runs as root), and that
// it runs none that another account could have changed.
#include "support/DeviceTestSupport.h"

#include "device/RootOwnedPath.h"
#include "device/VolumeFormatter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

// The build tree is the one configured, by its real path then: a link made
// since at any name (one that leads to the build tree, or an installed
// program's folder reached through one) is a copy elsewhere, whose helper is
// the one beside it.
TEST(HelperChoice, TheBuildTreeIsKnownByItsPathAsConfigured)
{
    const std::string tree = CVolumeFormatter::BuildTree();
    std::error_code error;
    ASSERT_EQ(fs::canonical(tree, error).string(), tree) << "the build tree's path was not resolved";
    TempDir links;
    fs::create_directory_symlink(tree, links / "build");
    struct Case {
        std::string folder;
        std::string helper;
    } cases[] = {
        {tree + "/cli/", tree + "/helper/fenrow-format"},
        {tree + "/app/fenrow.app/", tree + "/helper/fenrow-format"},
        {links / "build/cli/", links / "build/cli/fenrow-format"},
        {tree + "-other/cli/", tree + "-other/cli/fenrow-format"}, // a folder whose name only begins like it
        {"/opt/fenrow-copy/", "/opt/fenrow-copy/fenrow-format"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CVolumeFormatter::HelperProgramFor(c.folder), c.helper) << c.folder;
    EXPECT_EQ(CVolumeFormatter::DefaultHelperProgram(), tree + "/helper/fenrow-format");
}

TEST(HelperChoice, OnlyAHelperThatIsRootsAloneIsRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of root's and of other users are made as root";
    TempDir dir; // root's, 0700, in /tmp (root's, sticky)
    fs::create_directories(dir / "safe");
    WriteTextFile(dir / "safe/fenrow-format", "#!/bin/sh\nexit 0\n");
    fs::permissions(dir / "safe/fenrow-format", fs::perms::owner_all);
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string why; // empty: safe
    } cases[] = {
        {"root's, in root's folders", [] {}, ""},
        {"another user's file", [&] { ::chown((dir / "safe/fenrow-format").c_str(), 4242, 0); },
         dir / "safe/fenrow-format belongs to uid 4242"},
        {"a file the group may write",
         [&] { fs::permissions(dir / "safe/fenrow-format", fs::perms::group_write, fs::perm_options::add); },
         dir / "safe/fenrow-format is writable by others (mode 0720)"},
        {"a folder of another user's", [&] { ::chown((dir / "safe").c_str(), 4242, 4242); },
         dir / "safe belongs to uid 4242"},
        {"a folder anyone may write", [&] { fs::permissions(dir / "safe", fs::perms::all); },
         dir / "safe is writable by others (mode 0777)"},
        // Others may add names to a sticky folder of root's, not take root's away.
        {"a sticky folder of root's", [&] { ::chmod((dir / "safe").c_str(), 01777); }, ""},
        {"a sticky folder of another user's",
         [&] {
             ::chmod((dir / "safe").c_str(), 01777);
             ::chown((dir / "safe").c_str(), 4242, 4242);
         },
         dir / "safe belongs to uid 4242"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chown((dir / "safe").c_str(), 0, 0);
        ::chmod((dir / "safe").c_str(), 0700);
        ::chown((dir / "safe/fenrow-format").c_str(), 0, 0);
        ::chmod((dir / "safe/fenrow-format").c_str(), 0700);
        c.spoil();
        const RootOwnedPath checked = RootOwnedPath::Check(dir / "safe/fenrow-format");
        EXPECT_EQ(checked.why, c.why);
        EXPECT_EQ(checked.resolved, dir / "safe/fenrow-format");
    }
    // A link is judged by what it leads to, and what it leads to is what runs.
    ::chown((dir / "safe").c_str(), 0, 0);
    ::chmod((dir / "safe").c_str(), 0700);
    fs::create_directories(dir / "users");
    ::chown((dir / "users").c_str(), 4242, 4242);
    fs::create_symlink(dir / "safe/fenrow-format", dir / "users/fenrow-format");
    const RootOwnedPath linked = RootOwnedPath::Check(dir / "users/fenrow-format");
    EXPECT_EQ(linked.why, "");
    EXPECT_EQ(linked.resolved, dir / "safe/fenrow-format");
    fs::create_symlink(dir / "users", dir / "safe/through");
    WriteTextFile(dir / "users/fenrow-format-2", "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(RootOwnedPath::Check(dir / "safe/through/fenrow-format-2").why, dir / "users belongs to uid 4242");

    // The formatter runs none that is not: nothing of the card's is asked for.
    ::chown((dir / "safe/fenrow-format").c_str(), 4242, 0);
    WriteTextFile(dir / "safe/fenrow-format", "#!/bin/sh\ntouch " + dir / "ran" + "\n");
    CVolumeFormatter formatter;
    formatter.m_strHelperProgram = dir / "safe/fenrow-format";
    formatter.m_detectedCard = CardIdentity{0x0799, std::nullopt};
    std::vector<std::string> log;
    formatter.m_log = [&log](const char* line) { log.emplace_back(line); };
    EXPECT_EQ(formatter.FormatVolume(dir / "card/").status, FORMAT_ERROR_UNSAFE_HELPER);
    EXPECT_EQ(formatter.FlushMedium(dir / "card/"), FORMAT_ERROR_UNSAFE_HELPER);
    EXPECT_FALSE(fs::exists(dir / "ran")) << "the helper ran";
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(),
              "FormatHelper..Unsafe " + dir / "safe/fenrow-format: " + dir / "safe/fenrow-format belongs to uid 4242");
}
