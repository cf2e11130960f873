// The program as `cmake --install` lays it out, and an installed fenrow-cli
// run by a user: the window and the front end as the user, the format helper
// for root only.
#include "e2e/E2eRig.h"
#include "helper/FormatProtocol.h"
#include "support/TempDir.h"
#include "update/Notifications.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class InstalledLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = RigUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        fs::permissions(m_dir.Path(), fs::perms::others_exec, fs::perm_options::add);
        // By an installer whose umask lets its group write (Debian's default for users).
        const CommandResult installed = RunCommand(
            {"sh", "-c", "umask 002 && exec cmake --install \"$0\" --prefix \"$1\"", FENROW_BUILD_DIR, Prefix()});
        ASSERT_EQ(installed.status, 0) << installed.output;
    }

    std::string Prefix() const { return m_dir / "usr"; }
    std::string Lib() const { return Prefix() + "/lib/fenrow/"; }

    TempDir m_dir;
};

} // namespace

TEST_F(InstalledLayout, OnlyTheFormatHelperIsForRootAndPolkitCoversOnlyIt)
{
    // fenrow-cli beside the program, with its link on the PATH.
    EXPECT_EQ(fs::read_symlink(Prefix() + "/bin/fenrow-cli"), "../lib/fenrow/fenrow-cli");
    EXPECT_EQ(::access((Prefix() + "/bin/fenrow-cli").c_str(), X_OK), 0);

    // The helper: root's, for root only, no set-user-ID bit: a user gets
    // root for it only through pkexec.
    struct stat helper {};
    ASSERT_EQ(::stat((Lib() + "fenrow-format").c_str(), &helper), 0);
    EXPECT_EQ(helper.st_uid, 0u);
    EXPECT_EQ(helper.st_mode & 07777, 0700u);
    // Should a user run it all the same (this machine's kernel lets a user
    // execute a file of mode 0700), it changes nothing.
    TestUser user;
    VirtualCard card(64, user.Id());
    WriteTextFile(card.Root() + "old.txt", "the old card\n");
    // It cannot even open the card's device to hold it through the format.
    struct stat device {};
    ASSERT_EQ(::stat(card.Device().c_str(), &device), 0);
    const CardDisk detected{::major(device.st_rdev), ::minor(device.st_rdev), std::nullopt};
    const CommandResult byUser = user.Run({Lib() + "fenrow-format", "--card", CardArgument(detected), card.Root()});
    EXPECT_EQ(byUser.status, FORMAT_EXIT_NOT_BLOCK_DEVICE) << byUser.output;
    EXPECT_EQ(ReadTree(card.Root()), (std::map<std::string, std::string>{{"old.txt", "the old card\n"}}));

    // One polkit action, for the helper's installed path, one password a session.
    const std::string policy = ReadTextFile(Prefix() + "/share/polkit-1/actions/fenrow.policy");
    const std::regex action("<action ");
    EXPECT_EQ(std::distance(std::sregex_iterator(policy.begin(), policy.end(), action), std::sregex_iterator()), 1);
    EXPECT_TRUE(
        Contains(policy, "<annotate key=\"org.freedesktop.policykit.exec.path\">" + Lib() + "fenrow-format</annotate>"))
        << policy;
    EXPECT_TRUE(Contains(policy, "<allow_active>auth_admin_keep</allow_active>")) << policy;

#ifdef FENROW_WITH_WINDOW
    // The desktop starts the window as the user.
    const std::string entry = ReadTextFile(Prefix() + "/share/applications/org.fenrow.Fenrow.desktop");
    EXPECT_TRUE(Contains(entry, "\nExec=" + Lib() + "fenrow\n")) << entry;
    EXPECT_FALSE(Contains(entry, "pkexec")) << entry;
#endif
}

TEST_F(InstalledLayout, EveryInstalledFileHasItsModeWhateverTheInstallersUmask)
{
    const std::map<std::string, unsigned> programs{{"lib/fenrow/fenrow", 0755},
                                                   {"lib/fenrow/fenrow-agent", 0755},
                                                   {"lib/fenrow/fenrow-cli", 0755},
                                                   {"lib/fenrow/fenrow-format", 0700}};
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(Prefix())) {
        struct stat info {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
        if (S_ISLNK(info.st_mode))
            continue;
        const std::string name = fs::relative(entry.path(), Prefix()).string();
        const auto program = programs.find(name);
        const unsigned expected = S_ISDIR(info.st_mode) ? 0755 : program != programs.end() ? program->second : 0644;
        EXPECT_EQ(info.st_mode & 07777, expected) << name;
        EXPECT_EQ(info.st_uid, 0u) << name;
        if (S_ISREG(info.st_mode))
            files.push_back(name);
    }
    // The files written at install time are among them.
    for (const char* name :
         {"share/polkit-1/actions/fenrow.policy", "lib/fenrow/fenrow-format", "share/locale/en/LC_MESSAGES/fenrow.mo"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
#ifdef FENROW_WITH_WINDOW
    for (const char* name :
         {"share/applications/org.fenrow.Fenrow.desktop", "share/metainfo/org.fenrow.Fenrow.metainfo.xml",
          "share/dbus-1/services/Fenrow.Application.service", "share/dbus-1/interfaces/Fenrow.IFenrow.xml",
          "share/icons/hicolor/48x48/apps/org.fenrow.Fenrow.png",
          "share/icons/hicolor/128x128/apps/org.fenrow.Fenrow.png",
          "share/icons/hicolor/256x256/apps/org.fenrow.Fenrow.png",
          "share/icons/hicolor/scalable/apps/org.fenrow.Fenrow.svg",
          // The session agent, started with the desktop's session (an install
          // under /usr puts its entry in /etc/xdg/autostart).
          "lib/fenrow/fenrow-agent", "etc/xdg/autostart/org.fenrow.Fenrow.Agent.desktop"})
        EXPECT_NE(std::find(files.begin(), files.end(), name), files.end()) << name;
#endif
}

TEST_F(InstalledLayout, AnInstalledProgramRunsOnlyTheInstalledHelper)
{
    // pkexec's stand-in runs one helper: the installed one, as the installed
    // polkit action allows, or (without allowed-helper beside it) the build
    // tree's, as a generic pkexec prompt would for a build folder under /tmp
    // that anyone can make. The installed program must never ask for the
    // latter, not even when its own helper is missing.
    TempDir elevation;
    fs::permissions(elevation.Path(), fs::perms::others_exec, fs::perm_options::add);
    const std::string standIn = elevation / "pkexec";
    fs::copy_file(ELEVATION_STAND_IN, standIn);
    ASSERT_EQ(::chmod(standIn.c_str(), 04755), 0);
    struct Case {
        bool installedHelperAllowed;
        int status;
    } cases[] = {
        {true, FLOW_RESULT_OK},
        {false, FLOW_RESULT_FORMAT_FAILED},
    };
    SampleMirror mirror;
    TestUser user;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installedHelperAllowed ? "the installed helper allowed" : "the build tree's helper allowed");
        if (c.installedHelperAllowed) {
            WriteTextFile(elevation / "allowed-helper", Lib() + "fenrow-format\n");
            ASSERT_EQ(::chmod((elevation / "allowed-helper").c_str(), 0644), 0);
        } else {
            fs::remove(elevation / "allowed-helper");
            fs::rename(Lib() + "fenrow-format", m_dir / "fenrow-format.away");
        }
        VirtualCard card(64, user.Id());
        WriteTextFile(card.Root() + "old.txt", "the old card\n");
        const CommandResult result =
            user.Run({Prefix() + "/bin/fenrow-cli", "rebuild", "--yes", "--host", mirror.Host(), "--drive", card.Root(),
                      "--sysfs", card.Sysfs()},
                     {"SSL_CERT_FILE=" + user.Readable(mirror.CaFile()), "FENROW_ELEVATION_COMMAND=" + standIn});
        EXPECT_EQ(result.status, c.status) << result.output;
        const std::string log = ReadTextFile(user.Home() + "/.local/state/fenrow/Log.txt");
        // Without its helper the installed program asks pkexec for nothing.
        EXPECT_EQ(log.find("Authorization..Error"), std::string::npos) << log;
        EXPECT_EQ(log.find("FormatHelper..Error") == std::string::npos, c.installedHelperAllowed) << log;
        EXPECT_EQ(ReadTree(card.Root()).count("old.txt"), c.installedHelperAllowed ? 0u : 1u);
    }
}

TEST_F(InstalledLayout, AUserRunKeepsItsFilesInTheUsersFolders)
{
    SampleMirror mirror;
    TestUser user;
    VirtualCard card(64, user.Id());
    const std::vector<std::string> points{Prefix() + "/bin/fenrow-cli",
                                          "points",
                                          "--host",
                                          mirror.Host(),
                                          "--drive",
                                          card.Root(),
                                          "--sysfs",
                                          card.Sysfs()};
    const std::string ca = "SSL_CERT_FILE=" + user.Readable(mirror.CaFile());

    // The usual defaults under the home folder.
    CommandResult result = user.Run(points, {ca});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(OwnerOf(user.Home() + "/.local/state/fenrow/Log.txt"), user.Id());
    EXPECT_EQ(OwnerOf(user.Home() + "/.cache/fenrow/UpdateData"), user.Id());
    EXPECT_TRUE(Contains(ReadTextFile(user.Home() + "/.local/state/fenrow/Log.txt"), "Copying File!"));

    EXPECT_TRUE(Contains(result.output, "更新完畢，請重新啟動測數速器!")) << result.output;

    // The folders the user's environment names, and the language: the
    // installed catalogue under <prefix>/share/locale.
    result =
        user.Run(points, {ca, "XDG_CACHE_HOME=" + user.Home() + "/cache", "XDG_STATE_HOME=" + user.Home() + "/state",
                          "LANG=en_US.UTF-8", "LC_ALL=", "LC_MESSAGES=", "LANGUAGE="});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(Contains(result.output, "Update complete. Please restart the speed-camera detector!")) << result.output;
    EXPECT_EQ(OwnerOf(user.Home() + "/state/fenrow/Log.txt"), user.Id());
    EXPECT_TRUE(fs::is_directory(user.Home() + "/cache/fenrow/UpdateData"));

    // Nothing beside the installed program.
    EXPECT_FALSE(fs::exists(Lib() + "Log.txt"));
    EXPECT_FALSE(fs::exists(Lib() + "UpdateData"));
    EXPECT_EQ(ReadTree(card.Root()).count("SCDB/TW_ULDB.bin"), 1u);
}

// Root could write into the installed tree, and must not either: root's run
// keeps its staging folder, lock and log in root's own folders.
TEST_F(InstalledLayout, ARootRunKeepsItsFilesOutOfTheInstalledTree)
{
    SampleMirror mirror;
    VirtualCard card(64);
    TempDir home;
    const CommandResult result =
        RunCommand({Prefix() + "/bin/fenrow-cli", "points", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs",
                    card.Sysfs()},
                   {"SSL_CERT_FILE=" + mirror.CaFile(), "HOME=" + home.Path(), "XDG_CACHE_HOME=", "XDG_STATE_HOME="});
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(ReadTree(card.Root()).count("SCDB/TW_ULDB.bin"), 1u);
    const std::string log = ReadTextFile(home / ".local/state/fenrow/Log.txt");
    EXPECT_TRUE(Contains(log, "Staging folder:" + home / ".cache/fenrow/UpdateData/ (the program is installed in " +
                                  Lib() + ")"))
        << log;
    EXPECT_TRUE(fs::is_directory(home / ".cache/fenrow/UpdateData"));
    EXPECT_TRUE(fs::is_regular_file(home / ".cache/fenrow/UpdateData.lock"));
    // Nothing of the run in the installed tree.
    for (const auto& entry : fs::recursive_directory_iterator(Prefix())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name != "Log.txt" && name != "UpdateData" && name != "UpdateData.lock") << entry.path();
    }
}
