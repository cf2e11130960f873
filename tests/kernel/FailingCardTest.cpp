// Cards as they fail in users' hands, on a real kernel with a real removable
// disk (scsi_debug gives each fault) that UDisks mounted for the user:
// locked, pulled out during the copy and put back, failing reads and writes,
// counterfeit, and holding names beyond ASCII. The installed program runs as
// that user.
#include "kernel/KernelRig.h"

#include "e2e/E2eRig.h"
#include "helper/FormatProtocol.h"
#include "support/HangDeadline.h"
#include "update/FileUpdateTaskflow.h"
#include "update/StatusTexts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

namespace {

// What a quiet machine takes (the guest's clock, seconds): the hang deadlines
// are ten times these; the latencies themselves are bench/card-latency-bench's.
constexpr std::chrono::milliseconds kRunEndsAfterPullQuiet{1200};
constexpr std::chrono::milliseconds kListFollowsQuiet{1000};

std::chrono::steady_clock::duration Between(double from, double to)
{
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(to - from));
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

void SkipWithoutTheTier()
{
    const std::string reason = KernelTierUnavailableReason();
    if (!reason.empty())
        GTEST_SKIP() << reason;
}

// A NAME=seconds finding.
double Seconds(const GuestRun& guest, const std::string& file, const std::string& name)
{
    const std::string value = guest.Values(file)[name];
    return value.empty() ? -1.0 : std::stod(value);
}

std::string RootOf(const GuestRun& guest, const std::string& file)
{
    return guest.Values(file)["root"];
}

// The first line of fenrow-cli --list --watch (stamped with the seconds since
// boot) that is line; -1 when none is.
double WatchedAt(const GuestRun& guest, const std::string& line)
{
    std::istringstream lines(guest.File("watch.out"));
    for (std::string stamped; std::getline(lines, stamped);) {
        const auto space = stamped.find(' ');
        if (space != std::string::npos && stamped.substr(space + 1).starts_with(line))
            return std::stod(stamped.substr(0, space));
    }
    return -1.0;
}

std::string Closing(int result)
{
    return ClosingMessageFor(result);
}

} // namespace

// The lock switch: refused before anything is downloaded or changed, in both
// modes, with the texts that send the user to the switch; the card stays
// mounted read-only where it was, its bytes as they were.
TEST(FailingCard, ALockedCardIsRefusedBeforeAnythingIsDownloadedAndStaysAsItWas)
{
    SkipWithoutTheTier();
    GuestRun guest("card_write_protected");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const std::string root = RootOf(guest, "card.before");
    ASSERT_FALSE(root.empty());
    for (const char* step : {"points", "rebuild"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(guest.Number(std::string(step) + ".status"), FLOW_RESULT_WRITE_PROTECTED) << guest.Diagnostics(step);
        const std::string out = guest.File(std::string(step) + ".out");
        EXPECT_TRUE(Contains(out, DeviceStatusText(FLOW_RESULT_WRITE_PROTECTED, root))) << out;
        EXPECT_TRUE(Contains(out, Closing(FLOW_RESULT_WRITE_PROTECTED))) << out;
        const std::string log = guest.File(std::string(step) + ".log");
        EXPECT_TRUE(Contains(log, "\tdevice is write-protected:" + root + " (read-only")) << log;
        EXPECT_FALSE(Contains(log, "Disk is formating!")) << log;
    }
    EXPECT_EQ(guest.File("mirror.access"), "") << "the mirror was asked for files";
    EXPECT_FALSE(Contains(guest.File("staging.list"), ".bin")) << guest.File("staging.list");
    EXPECT_EQ(guest.File("volume.after"), guest.File("volume.before")) << "the card was written";
    std::istringstream mount(guest.File("mount.after"));
    std::string target, type, options;
    mount >> target >> type >> options;
    EXPECT_EQ(target + "/", root);
    EXPECT_TRUE(options.starts_with("ro,")) << options;
}

namespace {

// The run that the pull cut short ends at once, saying that the card is gone;
// the watched list drops the card.
void ExpectThePullEndsTheCopySayingTheCardIsGone(const GuestRun& guest)
{
    const std::string root = RootOf(guest, "card.pulled");
    const double pulled = Seconds(guest, "pull.times", "pulled");
    ASSERT_GT(pulled, 0.0) << "the copy never got under way:\n" << guest.Diagnostics("pulled");
    EXPECT_EQ(guest.Number("pulled.status"), FLOW_RESULT_COPY_FAILED) << guest.Diagnostics("pulled");
    const std::string out = guest.File("pulled.out");
    EXPECT_TRUE(Contains(out, "複製檔案" + root)) << out;
    EXPECT_TRUE(Contains(out, " 失敗，SD卡已被拔出，請重新插入SD卡並重新更新!")) << out;
    EXPECT_TRUE(Contains(out, Closing(FLOW_RESULT_COPY_FAILED))) << out;
    EXPECT_TRUE(Contains(guest.File("pulled.log"), "\tdevice was removed:" + root + " (")) << guest.File("pulled.log");

    const double ended = Seconds(guest, "pulled.times", "ended");
    ExpectNoHang("run_ended_after_pull", Between(pulled, ended), kRunEndsAfterPullQuiet);
    const double removed = WatchedAt(guest, "removed\t" + root);
    ASSERT_GT(removed, 0.0) << guest.File("watch.out");
    ExpectNoHang("removed_listed_after_pull", Between(pulled, removed), kListFollowsQuiet);
}

// Back in the reader and mounted by the desktop, the card is listed at once
// and takes the update.
void ExpectItIsListedOnceBackAndTakesTheUpdate(const GuestRun& guest)
{
    const std::string root = RootOf(guest, "card.before");
    const double mountBegan = Seconds(guest, "back.times", "began");
    const double added = WatchedAt(guest, "added\t" + root + "\t");
    ASSERT_GT(added, 0.0) << guest.File("watch.out");
    ExpectNoHang("added_listed_after_mount_began", Between(mountBegan, added), kListFollowsQuiet);
    ::testing::Test::RecordProperty("mount_took_s", std::to_string(Seconds(guest, "back.times", "ended") - mountBegan));
    EXPECT_EQ(guest.Number("again.status"), FLOW_RESULT_OK) << guest.Diagnostics("again");
}

} // namespace

// Pulled out while a point file of 100 MB is copied onto it, with
// fenrow-cli --list --watch running beside (the window's list follows the
// same watch); then back in the reader, mounted by the desktop, updated.
TEST(FailingCard, APulledCardIsNamedGoneAndDroppedFromTheListAndWorksOnceBack)
{
    SkipWithoutTheTier();
    GuestRun guest("card_pulled_and_back", {}, 1536);
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    {
        SCOPED_TRACE("pulled during the copy");
        ExpectThePullEndsTheCopySayingTheCardIsGone(guest);
    }
    {
        SCOPED_TRACE("back in the reader");
        ExpectItIsListedOnceBackAndTakesTheUpdate(guest);
    }
}

namespace {

// "N of M" (count_fragmented in guest-cases.sh): N files of M in more than
// one piece.
std::pair<int, int> Pieces(const GuestRun& guest, const std::string& file)
{
    std::istringstream line(guest.File(file));
    int fragmented = -1, total = -1;
    std::string of;
    line >> fragmented >> of >> total;
    return {fragmented, total};
}

} // namespace

// On the card the desktop mounted (vfat with `flush`, which waits after the
// close of every written file), the copy's closes overlap: every file is on
// the medium as the mirror served it once the caches are dropped, each in
// one piece; and a card pulled while closes are under way still ends the
// copy saying the card is gone.
TEST(FailingCard, OverlappedClosesLeaveEveryFileWholeAndInOnePieceAndAPullStillEndsTheCopy)
{
    SkipWithoutTheTier();
    GuestRun guest("desktop_overlapped_copy");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    {
        SCOPED_TRACE("a whole rebuild");
        EXPECT_EQ(guest.Number("whole.status"), FLOW_RESULT_OK) << guest.Diagnostics("whole");
        EXPECT_TRUE(Contains("," + guest.File("mount.after"), ",flush,")) << guest.File("mount.after");
        auto card = ReadTree(guest.Folder() + "/card");
        std::erase_if(card, [](const auto& entry) { return entry.first.starts_with("CONTROL/"); });
        const auto expected = ExpectedCard(UPDATE_MODE_REBUILD, SampleServerRoot());
        EXPECT_EQ(card, expected);
        EXPECT_EQ(Pieces(guest, "fragments.txt"), std::make_pair(0, static_cast<int>(expected.size())))
            << guest.File("fragmented.txt");
        const auto [controlPieces, controlFiles] = Pieces(guest, "control.txt");
        EXPECT_EQ(controlFiles, 2);
        EXPECT_GT(controlPieces, 0) << "files written by turns came out in one piece: the count sees no pieces";
    }
    {
        SCOPED_TRACE("pulled during the resource tree's copy");
        ExpectThePullEndsTheCopySayingTheCardIsGone(guest);
    }
}

// Pulled while the check reads a point file of 64 MB back, the run held
// still until its check began and the disk deleted as it went on: the check
// meets the kernel taking the disk away (reads that fail or give other bytes
// while sysfs still shows the disk). The check says that the card was
// removed, never that it lost data, and the run ends at once.
TEST(FailingCard, ACardPulledDuringTheCheckIsNamedRemovedNotACardThatLostData)
{
    SkipWithoutTheTier();
    GuestRun guest("card_pulled_in_check", {"fenrow_layout=disk"}, 1536);
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const std::string root = RootOf(guest, "card.pulled");
    const double pulled = Seconds(guest, "pull.times", "pulled");
    ASSERT_GT(pulled, 0.0) << "the check never got under way:\n" << guest.Diagnostics("pulled");
    ::testing::Test::RecordProperty("delete_took_s", std::to_string(Seconds(guest, "pull.times", "gone") - pulled));
    EXPECT_EQ(guest.Number("pulled.status"), FLOW_RESULT_CHECK_FAILED) << guest.Diagnostics("pulled");
    const std::string out = guest.File("pulled.out");
    EXPECT_TRUE(std::regex_search(
        out, std::regex(root + "SCDB/[^ ]+\\.bin檔案檢查失敗，SD卡已被拔出，請重新插入SD卡並重新更新!")))
        << out;
    EXPECT_TRUE(Contains(out, Closing(FLOW_RESULT_CHECK_FAILED))) << out;
    const std::string log = guest.File("pulled.log");
    EXPECT_TRUE(Contains(log, "\tdevice was removed:" + root + " (checking " + root + "SCDB/")) << log;
    EXPECT_FALSE(Contains(log, "device lost data")) << log;
    ExpectNoHang("run_ended_after_pull", Between(pulled, Seconds(guest, "pulled.times", "ended")),
                 kRunEndsAfterPullQuiet);
}

// A card whose sectors fail reads (the check reads the copy back), then one
// that fails every read and write once the copy is under way: never success;
// the text names the file and gives the system's error, the log keeps it.
TEST(FailingCard, ACardThatFailsReadsOrWritesNamesTheFileAndItsError)
{
    SkipWithoutTheTier();
    GuestRun guest("card_medium_errors");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    const std::string root = RootOf(guest, "card.before");
    struct Step {
        const char* name;
        int result;
        std::regex text; // with the file named
        std::regex logged;
        const char* kernelSaid;
    } steps[] = {
        {"reads", FLOW_RESULT_CHECK_FAILED,
         std::regex(root + "SCDB/[^ ]+\\.bin檔案檢查失敗，錯誤訊息:Input/output error"),
         std::regex("\tcheck failed:" + root + "SCDB/[^ ]+\\.bin \\(EIO\\)"), "critical medium error"},
        // The injected protection error reaches a write that must read the
        // file system's table as EIO, a file's data failed at writeback as
        // EILSEQ (the block layer's errno for a protection error): which one
        // comes first depends on when writeback runs.
        {"writes", FLOW_RESULT_COPY_FAILED,
         std::regex("複製檔案" + root +
                    "SCDB/[^ ]+\\.bin 失敗，錯誤訊息:(Input/output error|Invalid or incomplete multibyte or wide "
                    "character)"),
         std::regex("\tcopy failed:" + root + "SCDB/[^ ]+\\.bin \\((EIO|EILSEQ)\\)"), "protection error"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(guest.Number(std::string(step.name) + ".status"), step.result) << guest.Diagnostics(step.name);
        EXPECT_TRUE(std::regex_search(guest.File(std::string(step.name) + ".out"), step.text))
            << guest.File(std::string(step.name) + ".out");
        EXPECT_TRUE(std::regex_search(guest.File(std::string(step.name) + ".log"), step.logged))
            << guest.File(std::string(step.name) + ".log");
        EXPECT_TRUE(Contains(guest.File(std::string(step.name) + ".dmesg"), step.kernelSaid))
            << "the fault was not injected";
    }
}

namespace {

// The helper formats the card claiming 64 GiB (its size calls for other
// clusters than UDisks' mkfs.fat makes): its probe finds the card out before
// the format; the user is told to use another card, which comes back
// mounted with its files.
void ExpectTheProbeRefusesItBeforeTheFormat(const GuestRun& guest)
{
    EXPECT_EQ(guest.Number("probe.status"), FLOW_RESULT_CARD_LOST_DATA) << guest.Diagnostics("probe");
    const std::string out = guest.File("probe.out");
    EXPECT_TRUE(Contains(out, FormatFailedText(FORMAT_ERROR_CARD_LOSES_DATA))) << out;
    EXPECT_TRUE(Contains(out, Closing(FLOW_RESULT_CARD_LOST_DATA))) << out;
    const std::string log = guest.File("probe.log");
    EXPECT_TRUE(Contains(log, "\tFormatHelper..Device ")) << log;
    EXPECT_TRUE(Contains(log, "\tCardCapacity..Error")) << log;
    std::smatch lost;
    ASSERT_TRUE(
        std::regex_search(log, lost, std::regex("\tCapacityProbe..Lost [^ ]+ [0-9]+ markers.*, ([0-9]+) ms\\)")))
        << log;
    ::testing::Test::RecordProperty("probe_ms", lost[1].str());
    EXPECT_TRUE(Contains(guest.File("mount.after"), "/media/tester/")) << "not mounted again for the user";
    EXPECT_EQ(ReadTree(guest.Folder() + "/card"),
              (std::map<std::string, std::string>{{"DCIM/IMG_0001.JPG", "a photo of the user\n"}}));

    // Mounted by hand, the helper unmounts it itself: it mounts it again as
    // it was.
    EXPECT_EQ(guest.Number("byhand.status"), FORMAT_EXIT_CARD_LOSES_DATA) << guest.File("byhand.out");
    EXPECT_TRUE(Contains(guest.File("byhand.out"), "CapacityProbe..Lost ")) << guest.File("byhand.out");
    EXPECT_TRUE(Contains(guest.File("byhand.after"), "a photo of the user\n")) << guest.File("byhand.after");
    EXPECT_TRUE(guest.File("byhand.after").starts_with("/dev/")) << guest.File("byhand.after");
}

// UDisks formats the card claiming 1 GiB (no password, so no probe): the
// rebuild writes past the real size over the card's first blocks, and the
// check, reading the medium, says that the card lost data it had accepted.
void ExpectTheCheckToFindWhatItLost(const GuestRun& guest)
{
    EXPECT_EQ(guest.Values("wrapped.disk")["disk_mb"], "1024");
    EXPECT_EQ(guest.Number("wrapped.status"), FLOW_RESULT_CARD_LOST_DATA) << guest.Diagnostics("wrapped");
    const std::string out = guest.File("wrapped.out");
    EXPECT_TRUE(Contains(out, "檔案檢查失敗，SD卡上的資料與寫入的資料不符，SD卡可能已損壞或容量不實!")) << out;
    EXPECT_TRUE(Contains(out, Closing(FLOW_RESULT_CARD_LOST_DATA))) << out;
    const std::string log = guest.File("wrapped.log");
    EXPECT_TRUE(Contains(log, "\tFormatThroughUDisks..OK")) << log;
    EXPECT_TRUE(Contains(log, "\tdevice lost data it had accepted:")) << log;
}

} // namespace

// A counterfeit card that claims 64 GiB, then 1 GiB, and stores 64 MiB.
TEST(FailingCard, ACounterfeitCardEndsWithTheUserToldItLosesData)
{
    SkipWithoutTheTier();
    GuestRun guest("card_counterfeit");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    {
        SCOPED_TRACE("claiming 64 GiB: formatted by the helper");
        ExpectTheProbeRefusesItBeforeTheFormat(guest);
    }
    {
        SCOPED_TRACE("claiming 1 GiB: formatted by UDisks");
        ExpectTheCheckToFindWhatItLost(guest);
    }
}

// Entries, a hard link and a symbolic link named with an emoji and
// mathematical letters, unpacked by fenrow-cli in the C locale: on the card
// under their own names, each link a copy of its file.
TEST(FailingCard, NamesBeyondAsciiReachTheCardInTheCLocale)
{
    SkipWithoutTheTier();
    GuestRun guest("card_names_beyond_ascii");
    ASSERT_EQ(guest.Status(), 0) << guest.Diagnostics();
    EXPECT_TRUE(Contains(guest.File("locale.txt"), "LC_CTYPE=\"POSIX\"") ||
                Contains(guest.File("locale.txt"), "LC_CTYPE=\"C\""))
        << guest.File("locale.txt");
    EXPECT_EQ(guest.Number("cli.status"), FLOW_RESULT_OK) << guest.Diagnostics();
    auto expected = ExpectedCard(UPDATE_MODE_POINTS, SampleServerRoot());
    expected["UpdateDB.exe"] = "MZ";
    for (const char* name : {"RO_RES/voice/😀/𝐀𝐁𝐂.wav", "RO_RES/voice/🔗𝕏.wav", "RO_RES/voice/↪𝓈.wav"})
        expected[name] = "a voice";
    EXPECT_EQ(ReadTree(guest.Folder() + "/card"), expected);
}
