// The program as a desktop user runs it: an unprivileged user of its own,
// with only the format elevated (through a stand-in for pkexec that runs the
// helper as root, since this machine has no polkit agent).
#include "e2e/E2eRig.h"
#include "support/ScratchVolume.h"
#include "support/TempDir.h"
#include "update/FileUpdateTaskflow.h"
#include "update/StatusTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string BootSector(const std::string& device)
{
    std::ifstream file(device, std::ios::binary);
    std::string sector(512, '\0');
    file.read(sector.data(), static_cast<std::streamsize>(sector.size()));
    return sector;
}

class UserRebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = RigUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
        // The stand-in, setuid root as pkexec is.
        fs::permissions(m_standInDir.Path(), fs::perms::others_exec, fs::perm_options::add);
        fs::copy_file(ELEVATION_STAND_IN, StandIn());
        ASSERT_EQ(::chmod(StandIn().c_str(), 04755), 0);
        // The program in a folder the user cannot write, as when installed,
        // with its helper beside it, the one that the stand-in runs.
        fs::permissions(m_programDir.Path(), fs::perms::others_exec, fs::perm_options::add);
        fs::copy_file(CliPath(), Cli());
        fs::copy_file(CARD_CACHE_DROP, CacheDrop());
        WriteTextFile(m_standInDir / "allowed-helper", CopyFormatHelperInto(m_programDir.Path()) + "\n");
    }

    std::string StandIn() const { return m_standInDir / "pkexec"; }
    std::string CacheDrop() const { return m_programDir / "card-cache-drop"; }
    std::string Cli() const { return m_programDir / "fenrow-cli"; }
    std::string Log() const { return user.Home() + "/.local/state/fenrow/Log.txt"; }
    std::string Staging() const { return user.Home() + "/.cache/fenrow/UpdateData/"; }

    // fenrow-cli rebuild run as the user.
    CommandResult Rebuild(const SampleMirror& mirror, const VirtualCard& card, bool refuse = false) const
    {
        std::vector<std::string> environment{"SSL_CERT_FILE=" + user.Readable(mirror.CaFile()),
                                             "FENROW_ELEVATION_COMMAND=" + StandIn()};
        if (refuse)
            environment.push_back("FENROW_STAND_IN_REFUSE=1");
        return user.Run(
            {Cli(), "rebuild", "--yes", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()},
            environment);
    }

    TestUser user;
    TempDir m_standInDir, m_programDir;
};

} // namespace

TEST_F(UserRebuild, FormatsFillsAndChecksTheCardWithOnlyTheFormatRunAsRoot)
{
    SampleMirror mirror;
    VirtualCard card(64, user.Id());
    WriteTextFile(card.Root() + "old.txt", "the old card\n");

    const CommandResult result = Rebuild(mirror, card);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("更新完畢，請重新啟動測數速器!"), std::string::npos) << result.output;

    EXPECT_EQ(ReadTree(card.Root()), ExpectedCard(UPDATE_MODE_REBUILD, mirror));
    EXPECT_EQ(BootSector(card.Device()).substr(82, 8), "FAT32   ");
    // Everything the program made is the user's: it never ran as root.
    EXPECT_EQ(OwnerOf(card.Root() + "UpdateDB.exe"), user.Id());
    EXPECT_EQ(OwnerOf(Log()), user.Id());
    EXPECT_EQ(OwnerOf(Staging()), user.Id());
    // Only the archive stays, for the next rebuild to ask about, with the records.
    EXPECT_EQ(
        WithoutRecords(ReadTree(Staging())),
        (std::map<std::string, std::string>{{"RO_RES.rar", ReadTextFile(mirror.Root() + "/ftp/Ro_RES/RO_RES.rar")}}))
        << "staged files left behind";
    EXPECT_EQ(OwnerOf(Staging() + "RO_RES.rar.download"), user.Id());
    EXPECT_FALSE(fs::exists(m_programDir / "Log.txt"));
    EXPECT_FALSE(fs::exists(m_programDir / "UpdateData"));
    const std::string log = ReadTextFile(Log());
    for (const char* line : {"Disk is formating!", "pEnumerator->Next..OK", "pEnumerator->Next..Error"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The check read the medium: the helper dropped the device's cache.
    EXPECT_EQ(log.find("DropDeviceCache..Error"), std::string::npos) << log;
}

TEST_F(UserRebuild, ARefusedAuthenticationIsToldAsSuchAndLeavesTheCardAlone)
{
    SampleMirror mirror;
    VirtualCard card(64, user.Id());
    WriteTextFile(card.Root() + "old.txt", "the old card\n");
    const std::string bootBefore = BootSector(card.Device());

    const CommandResult result = Rebuild(mirror, card, true);
    // Told as what it is, not as a format that failed.
    EXPECT_EQ(result.status, FLOW_RESULT_NOT_AUTHORIZED) << result.output;
    EXPECT_NE(result.output.find("未取得管理員授權，未格式化任何磁碟!"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(ClosingMessageFor(FLOW_RESULT_NOT_AUTHORIZED)), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("格式化失敗。"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("磁碟格式化錯誤"), std::string::npos) << result.output;
    const std::string log = ReadTextFile(Log());
    EXPECT_NE(log.find("Authorization..Error"), std::string::npos) << log;
    EXPECT_NE(log.find("Authorization refused, nothing was formatted"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to format the disk"), std::string::npos) << log;

    EXPECT_EQ(ReadTree(card.Root()), (std::map<std::string, std::string>{{"old.txt", "the old card\n"}}));
    EXPECT_EQ(BootSector(card.Device()), bootBefore);
}

// fusefat reads through the card device's cache, which only root may drop: as
// the user, the check has the format helper drop it, through the elevation.
TEST_F(UserRebuild, TheCheckHasTheHelperDropTheCacheOfAFuseCardsDevice)
{
    struct Case {
        bool refuse;
        bool readsTheMedium;
        std::vector<std::string> logged;
    } cases[] = {
        {false, true, {}},
        {true, false, {"Authorization..Error", "DropDeviceCache..Error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuse ? "elevation refused" : "elevation granted");
        VirtualCard card(64, user.Id());
        const std::string content = "firmware " + std::string(20000, 'f') + " end";
        WriteTextFile(card.Root() + "KRM51app.bin", content);
        ::sync();
        ASSERT_EQ(ReadTextFile(card.Root() + "KRM51app.bin"), content); // in the device's cache now
        // The medium changes behind the cache.
        ASSERT_TRUE(OverwriteInImage(card.Image(), content, content.size() - 1, "D"));
        ASSERT_EQ(ReadTextFile(card.Root() + "KRM51app.bin"), content) << "the device's cache was not kept";

        std::vector<std::string> environment{"FENROW_ELEVATION_COMMAND=" + StandIn()};
        if (c.refuse)
            environment.push_back("FENROW_STAND_IN_REFUSE=1");
        const CommandResult dropped = user.Run({CacheDrop(), card.Root()}, environment);
        ASSERT_EQ(dropped.status, 0) << dropped.output;
        EXPECT_EQ(ReadTextFile(card.Root() + "KRM51app.bin").back(), c.readsTheMedium ? 'D' : 'd');
        for (const std::string& line : c.logged)
            EXPECT_NE(dropped.output.find(line), std::string::npos) << line << "\n" << dropped.output;
        if (c.logged.empty()) {
            EXPECT_EQ(dropped.output.find("Error"), std::string::npos) << dropped.output;
        }
    }
}

// A card mounted by root for root alone (fusefat without allow_other): the
// user's stat of its root is refused while its statvfs answers. The
// detection tells it at once, as what it is, and nothing is downloaded for
// a card that could not take it; no word of a pulled card.
TEST_F(UserRebuild, ACardMountedForAnotherUserIsRefusedBeforeAnyDownload)
{
    SampleMirror mirror;
    VirtualCard card(64); // root's mount, no allow_other
    // The way to it is open to the user (as /media is): only the mount refuses.
    fs::permissions(fs::path(card.Root()).parent_path().parent_path().parent_path(), fs::perms::others_exec,
                    fs::perm_options::add);
    struct stat info {};
    const CommandResult look = user.Run({"stat", card.Root()});
    if (look.status == 0)
        GTEST_SKIP() << "this card's mount lets other users in: " << look.output;

    const CommandResult result =
        user.Run({Cli(), "points", "--host", mirror.Host(), "--drive", card.Root(), "--sysfs", card.Sysfs()},
                 {"SSL_CERT_FILE=" + user.Readable(mirror.CaFile())});
    EXPECT_EQ(result.status, FLOW_RESULT_CARD_NOT_ACCESSIBLE) << result.output;
    EXPECT_NE(result.output.find("SD卡是以另一位使用者的身分掛載的，本程式無法存取:" + card.Root()), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("請以您自己的身分或透過桌面重新掛載SD卡"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("拔出"), std::string::npos) << result.output;
    EXPECT_TRUE(mirror.Answers().empty()) << "downloaded for a card that could not take it";
    const std::string log = ReadTextFile(Log());
    EXPECT_NE(log.find("device refused access:" + card.Root() + " (stat EACCES: mounted for another user)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("device was removed"), std::string::npos) << log;
    EXPECT_EQ(::stat((card.Root() + "SCDB").c_str(), &info), -1) << "the card was written";
}
