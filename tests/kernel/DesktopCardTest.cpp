// The card as a desktop user has it: a real removable disk in a real kernel,
// mounted by UDisks for the user with the kernel's vfat driver, the installed
// program run by that user, the format elevated by the real pkexec and polkit.
#include "kernel/KernelRig.h"

#include "blockdev/FatGeometry.h"
#include "e2e/E2eRig.h"
#include "update/FileUpdateTaskflow.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

constexpr const char* kUserId = "4321:4321";

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class DesktopCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string reason = KernelTierUnavailableReason();
        if (!reason.empty())
            GTEST_SKIP() << reason;
    }
};

// mount.after: "TARGET FSTYPE OPTIONS" of the card's volume, one line.
struct CardMount {
    std::string target;
    std::string type;
    std::string options;
};

CardMount MountOf(const GuestRun& guest)
{
    CardMount mount;
    std::istringstream line(guest.File("mount.after"));
    line >> mount.target >> mount.type >> mount.options;
    return mount;
}

// Where the desktop expects the card: mounted again by UDisks for the user,
// with the options the desktop mounts cards with, and known to UDisks.
void ExpectMountedByUDisksForTheUser(const GuestRun& guest)
{
    const CardMount mount = MountOf(guest);
    EXPECT_TRUE(mount.target.starts_with("/media/tester/")) << guest.File("mount.after");
    EXPECT_EQ(mount.type, "vfat");
    for (const char* option : {"uid=4321", "gid=4321", "shortname=mixed", "utf8", "flush", "nosuid", "nodev"})
        EXPECT_TRUE(Contains("," + mount.options + ",", std::string(",") + option + ",")) << option;
    EXPECT_TRUE(Contains(guest.File("udisks.after"), "MountPoints:        " + mount.target))
        << guest.File("udisks.after");
    EXPECT_EQ(guest.File("owner.after"), std::string(kUserId) + "\n");
}

// FAT32 with the cluster size that the card's size calls for, and clean.
void ExpectTableGeometry(const GuestRun& guest)
{
    auto boot = guest.Values("boot.txt");
    EXPECT_EQ(boot["type"], "FAT32");
    EXPECT_EQ(boot["fat16_sectors"], "0");
    EXPECT_EQ(boot["fsck_status"], "0") << guest.File("fsck.txt");
    const unsigned cluster = std::stoul("0" + boot["bytes_per_sector"]) * std::stoul("0" + boot["sectors_per_cluster"]);
    EXPECT_EQ(cluster, ClusterSizeForDiskMB(std::stoull("0" + boot["disk_mb"])));
}

// The user ejects the card as the file manager does, with no password: the
// unmount through UDisks works, and the drive's eject is not refused.
void ExpectTheUserCanEject(const GuestRun& guest)
{
    EXPECT_EQ(guest.Number("unmount.status"), 0) << guest.File("unmount.out");
    EXPECT_FALSE(Contains(guest.File("eject.out"), "NotAuthorized")) << guest.File("eject.out");
}

struct CardShape {
    const char* name;
    int sizeMb;
    const char* layout;      // a partition on the card, or a file system on the whole disk
    const char* formattedBy; // the log line that says which way the card was formatted
};

void PrintTo(const CardShape& shape, std::ostream* out)
{
    *out << shape.name;
}

class DesktopRebuild : public DesktopCard, public ::testing::WithParamInterface<CardShape> {};

} // namespace

TEST_P(DesktopRebuild, EndsWithTheCardRebuiltOnItsMediumAndMountedAgainForTheUser)
{
    const CardShape& shape = GetParam();
    GuestRun guest("desktop_rebuild",
                   {"fenrow_card_mb=" + std::to_string(shape.sizeMb), std::string("fenrow_layout=") + shape.layout},
                   768 + shape.sizeMb);
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    EXPECT_EQ(guest.Number("cli.status"), FLOW_RESULT_OK) << guest.Diagnostics();
    EXPECT_TRUE(Contains(guest.File("Log.txt"), shape.formattedBy)) << guest.File("Log.txt");

    ExpectMountedByUDisksForTheUser(guest);
    ExpectTableGeometry(guest);
    // Read back from the medium: the system data, nothing of the user's old files.
    EXPECT_EQ(ReadTree(guest.Folder() + "/card"), ExpectedCard(UPDATE_MODE_REBUILD, SampleServerRoot()));
    ExpectTheUserCanEject(guest);
}

INSTANTIATE_TEST_SUITE_P(Cards, DesktopRebuild,
                         ::testing::Values(
                             // mkfs.fat's own choice there is not FAT32 with the table's clusters:
                             // the helper formats, elevated through pkexec.
                             CardShape{"Partition300MiB", 300, "partition", "FormatHelper..Device"},
                             // UDisks' format gives what the table asks: no password at all.
                             CardShape{"WholeDisk600MiB", 600, "disk", "FormatThroughUDisks..OK"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopCard, PointsAsTheUserPutTheirDataOnTheMediumAndKeepTheUsersFiles)
{
    GuestRun guest("desktop_points", {"fenrow_card_mb=300"});
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    EXPECT_EQ(guest.Number("cli.status"), FLOW_RESULT_OK) << guest.Diagnostics();
    ExpectMountedByUDisksForTheUser(guest);
    auto card = ReadTree(guest.Folder() + "/card");
    auto expected = ExpectedCard(UPDATE_MODE_POINTS, SampleServerRoot());
    expected["DCIM/IMG_0001.JPG"] = "a photo of the user\n";
    EXPECT_EQ(card, expected);
    ExpectTheUserCanEject(guest);
}

TEST_F(DesktopCard, ARefusedAuthenticationLeavesTheCardAsItWasAndMounted)
{
    GuestRun guest("desktop_rebuild", {"fenrow_card_mb=300", "fenrow_authorize=no"});
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    // Told as what it is: nothing was formatted, and why.
    EXPECT_EQ(guest.Number("cli.status"), FLOW_RESULT_NOT_AUTHORIZED) << guest.Diagnostics();
    EXPECT_TRUE(Contains(guest.File("Log.txt"), "Authorization..Error")) << guest.File("Log.txt");
    EXPECT_TRUE(Contains(guest.File("Log.txt"), "Authorization refused, nothing was formatted"))
        << guest.File("Log.txt");
    EXPECT_TRUE(Contains(guest.File("cli.out"), "未取得管理員授權，未格式化任何磁碟")) << guest.File("cli.out");
    ExpectMountedByUDisksForTheUser(guest);
    EXPECT_EQ(ReadTree(guest.Folder() + "/card"),
              (std::map<std::string, std::string>{{"DCIM/IMG_0001.JPG", "a photo of the user\n"}}));
    ExpectTheUserCanEject(guest);
}

TEST_F(DesktopCard, ACardThatCannotBeMountedAgainEndsWithTheUserToldToInsertItAgain)
{
    GuestRun guest("desktop_rebuild_unmountable");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    EXPECT_EQ(guest.Number("cli.status"), FLOW_RESULT_CARD_NOT_MOUNTED) << guest.Diagnostics();
    EXPECT_TRUE(Contains(guest.File("cli.out"), "請拔出SD卡再重新插入")) << guest.File("cli.out");
    const std::string log = guest.File("Log.txt");
    EXPECT_TRUE(Contains(log, "UDisksMount..Error")) << log;
    EXPECT_TRUE(Contains(log, "The card is not mounted any more")) << log;
    EXPECT_EQ(guest.File("mount.after"), "") << "nothing was copied onto a card the desktop does not show";
    EXPECT_TRUE(ReadTree(guest.Folder() + "/card").empty());
}

TEST_F(DesktopCard, ACardSwappedForAFixedDiskDuringTheDownloadsIsNeverFormatted)
{
    // The fixed disk has the card's label and is mounted by UDisks at the
    // card's root: the program before it checked the device formatted it
    // through UDisks (its 600 MiB are a size UDisks formats as the table asks).
    GuestRun guest("desktop_rebuild_swapped", {"fenrow_mirror_rate=200000"});
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const std::string swap = guest.File("swap.out");
    ASSERT_NE(swap.find("/dev/loop"), std::string::npos)
        << "the fixed disk was not mounted at the card's root: " << swap;
    const std::string log = guest.File("Log.txt");
    EXPECT_EQ(guest.Number("cli.status"), 4) << guest.Diagnostics();
    EXPECT_NE(log.find("UDisksDevice..Error /dev/loop"), std::string::npos) << log;
    EXPECT_EQ(log.find("FormatThroughUDisks..OK"), std::string::npos) << log;
    EXPECT_EQ(guest.File("fixed.after"), guest.File("fixed.before")) << "the fixed disk was formatted\n" << log;
    EXPECT_EQ(guest.File("precious.after"), "precious\n");
}

namespace {

// The notification server's log: one JSON object a line.
std::vector<std::string> NoticeCalls(const GuestRun& guest, const std::string& method)
{
    std::vector<std::string> calls;
    std::istringstream lines(guest.File("notices.log"));
    for (std::string line; std::getline(lines, line);) {
        if (Contains(line, "\"method\": \"" + method + "\""))
            calls.push_back(line);
    }
    return calls;
}

// What the agent said after "WHAT ROOT: " on each of its lines that begin so.
std::vector<std::string> AgentLines(const std::string& said, const std::string& what)
{
    std::vector<std::string> found;
    std::istringstream lines(said);
    const std::string begin = "fenrow-agent: " + what;
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(": ", begin.size());
        if (line.starts_with(begin) && colon != std::string::npos)
            found.push_back(line.substr(colon + 2));
    }
    return found;
}

std::map<std::string, std::string> PointDataOf(const std::map<std::string, std::string>& card)
{
    std::map<std::string, std::string> points;
    for (const auto& [path, bytes] : card) {
        if (path.starts_with("SCDB/"))
            points[path] = bytes;
    }
    return points;
}

} // namespace

// The session agent on the desktop's own parts: one guest, the insertions
// one after another (see case_desktop_agent).
TEST_F(DesktopCard, TheAgentOffersOldPointDataOnceAndUpdatesThatCardByOneClick)
{
    GuestRun guest("desktop_agent");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics() << guest.File("agent.err");
    const std::string said = guest.File("agent.err");

    // Old point data: one offer, with the buttons, naming the card and what is old.
    std::vector<std::string> offers;
    for (const std::string& call : NoticeCalls(guest, "Notify")) {
        if (Contains(call, "\"actions\": [\""))
            offers.push_back(call);
    }
    ASSERT_EQ(offers.size(), 1u) << guest.File("notices.log") << said;
    EXPECT_TRUE(Contains(offers[0], "\"actions\": [\"update\", \"更新測速點資料\", \"later\", \"稍後\"]")) << offers[0];
    EXPECT_TRUE(Contains(offers[0], "\"body\": \"SD卡")) << offers[0];
    EXPECT_TRUE(Contains(offers[0], "過期:SCDB/TW_ULDB.bin")) << offers[0];
    EXPECT_EQ(NoticeCalls(guest, "pressed").size(), 1u);
    // Update: the points update ran for that card, its closing text a notice.
    EXPECT_TRUE(Contains(said, "fenrow-agent: updated /media/tester/")) << said;
    EXPECT_EQ(AgentLines(said, "updated "), std::vector<std::string>{"result 0"}) << said;
    EXPECT_TRUE(Contains(guest.File("notices.log"), "更新完畢，請重新啟動測數速器!")) << guest.File("notices.log");
    EXPECT_EQ(PointDataOf(ReadTree(guest.Folder() + "/offer")),
              PointDataOf(ExpectedCard(UPDATE_MODE_POINTS, SampleServerRoot())));

    // The same insertion mounted again; the card put in again, now current;
    // the server down; a card without the layout: no second offer, each
    // told apart in what the agent said.
    EXPECT_EQ(AgentLines(said, "checked "),
              (std::vector<std::string>{"result 10, offer points", "result 0, offer none", "result 1, offer none"}))
        << said;
    EXPECT_TRUE(Contains(said, "(this insertion was met before)")) << said;
    EXPECT_TRUE(Contains(said, "ignored /media/tester/CAMERA/ (not a detector's card)")) << said;
}
