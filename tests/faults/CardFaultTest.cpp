// A card that fills up, goes away or changes under the running update, met
// through the flow in this process so that each fault lands at its stage.
#include "faults/FaultRig.h"

#include "blockdev/DriveSource.h"
#include "e2e/InProcessUpdate.h"
#include "update/Notifications.h"
#include "update/StatusTexts.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kFirmware = "Fw/KRM51app.bin";
const std::string kPoints = "SCDB/TW_ULDB.bin";
const std::string kPointsNv = "SCDB/TW_ULDB_NV.bin";

class CardUpdate : public InProcessUpdate {
public:
    CardUpdate(const FaultServer& server, const VirtualCard& card, RecordingWindow::Reaction reaction = {})
        : InProcessUpdate(server.Host(), server.CaFile(), card.Sysfs(), std::move(reaction))
    {
    }
};

// Takes the card's file system away as pulling the card would, leaving the
// bare mount point folder where it was.
void PullOut(const VirtualCard& card)
{
    auto result = RunCommand({"umount", "-l", card.Root()});
    EXPECT_EQ(result.status, 0) << result.output;
}

std::string MountPointOf(const VirtualCard& card)
{
    return card.Root().substr(0, card.Root().size() - 1);
}

bool IsFuseMount(const std::string& root)
{
    auto mount = CDriveSource().FindMount(root);
    return mount && mount->fsType.starts_with("fuse");
}

// Cuts the card's FUSE driver off through the kernel's FUSE control file
// system: the kernel keeps the mount, and the folder answers nothing any
// more, as when a reader loses its card under a mounted file system.
void EndDriver(const VirtualCard& card)
{
    struct stat info {};
    ASSERT_EQ(::stat(card.Root().c_str(), &info), 0);
    TempDir control;
    auto mounted = RunCommand({"mount", "-t", "fusectl", "fusectl", control.Path()});
    ASSERT_EQ(mounted.status, 0) << mounted.output;
    WriteTextFile(control / (std::to_string(info.st_dev) + "/abort"), "1");
    RunCommand({"umount", control.Path()});
    struct statvfs volume {}; // a stat could still come from the kernel's cache
    EXPECT_NE(::statvfs(card.Root().c_str(), &volume), 0) << "the card still answers";
}

// A window reaction that pulls the card, once, when the copy announces its
// bytes. That message is sent: the worker waits while the card goes, and every
// file of the copy comes after it. (The copy's progress is posted: the worker
// goes on copying meanwhile, and on a loaded machine the pull could land after
// the copy, in the check.)
RecordingWindow::Reaction PullCardAsTheCopyBegins(const VirtualCard& card, bool& pulled)
{
    return [&card, &pulled](RecordedMessage& record) -> LRESULT {
        if (record.message == WM_COPY_AMOUNT && !pulled) {
            pulled = true;
            PullOut(card);
        }
        return 0;
    };
}

// Fills the card with one file, then gives `room` bytes back (the FUSE
// driver reports no free space to ask for).
void FillCard(const VirtualCard& card, off_t room)
{
    std::string path = card.Root() + "filler.bin";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1 << 16, 'F');
    off_t written = 0;
    for (ssize_t put; (put = ::write(fd, block.data(), block.size())) > 0;)
        written += put;
    EXPECT_TRUE(errno == ENOSPC || errno == EPERM) << errno; // fusefat says EPERM
    ASSERT_GT(written, room);
    EXPECT_EQ(::ftruncate(fd, written - room), 0);
    ::close(fd);
}

// Changes a byte of the file's data on the card's block device itself, under
// the file system and every cache above it; the file must start on a sector.
void ChangeOnDevice(const VirtualCard& card, const std::string& fileStart)
{
    int fd = ::open(card.Device().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string needle = fileStart.substr(0, 4096);
    std::string block(1 << 20, '\0');
    off_t found = -1;
    for (off_t at = 0; found < 0; at += static_cast<off_t>(block.size())) {
        ssize_t got = ::pread(fd, block.data(), block.size(), at);
        if (got <= 0)
            break;
        for (size_t sector = 0; sector + needle.size() <= static_cast<size_t>(got); sector += 512) {
            if (block.compare(sector, needle.size(), needle) == 0) {
                found = at + static_cast<off_t>(sector);
                break;
            }
        }
    }
    ASSERT_GE(found, 0) << "the file's data is not on the device";
    char byte = static_cast<char>(~fileStart[100]);
    EXPECT_EQ(::pwrite(fd, &byte, 1, found + 100), 1);
    ::fsync(fd);
    ::close(fd);
}

} // namespace

class CardFaults : public RigTest {};

TEST_F(CardFaults, AFullCardFailsTheCopyAndKeepsTheDownload)
{
    FaultServer server;
    VirtualCard card;
    PutMarker(card);
    FillCard(card, off_t{512} * 1024); // the firmware image is 2 MiB
    auto before = ReadTree(card.Root());
    CardUpdate update(server, card);
    EXPECT_EQ(update.Run(UPDATE_MODE_FIRMWARE, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
    auto failed = update.Messages(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    // fusefat reports a full volume as EPERM, the kernel's vfat as ENOSPC.
    EXPECT_TRUE(failed[0].wParam == ENOSPC || failed[0].wParam == EPERM) << failed[0].wParam;
    EXPECT_EQ(failed[0].text, card.Root() + "KRM51app.bin");
    // The log keeps the error itself, whatever the text's wording.
    const std::string logged = "\tcopy failed:" + card.Root() + "KRM51app.bin (";
    EXPECT_TRUE(Contains(update.Log(), logged + "ENOSPC)") || Contains(update.Log(), logged + "EPERM)"))
        << update.Log();
    EXPECT_TRUE(update.Messages(WM_CHECK_BEGIN).empty());
    EXPECT_EQ(ReadTree(card.Root()), before) << "a partial copy was left on the card";
    const auto staged = ReadTree(update.Staging());
    EXPECT_EQ(WithoutRecords(staged), (std::map<std::string, std::string>{{"KRM51app.bin", server.File(kFirmware)}}));
    EXPECT_EQ(staged.count("KRM51app.bin.download"), 1u) << "the next run could not ask about it";
}

// The card goes at a stage of the run: pulled out (its mount point left a
// bare folder), or its driver gone while the kernel keeps the mount (the
// file system answers nothing). The failing stage says that the card was
// removed, in its message, its text and the log; nothing lands on the
// system's disk; what failed stays staged for the next run.
struct CardGoneCase {
    const char* name;
    int mode;
    UINT when;    // the card goes while the window handles this message (a sent one: the worker waits meanwhile)
    LPARAM at;    // with this lParam (any when -1)
    bool pullOut; // false: the driver ends
    int result;
    UINT failure; // WM_COPY_FAILED or WM_CHECK_FAILED
};

// A case shows as its name (in CTest's list too).
void PrintTo(const CardGoneCase& c, std::ostream* out)
{
    *out << c.name;
}

class CardGone : public RigTest, public ::testing::WithParamInterface<CardGoneCase> {};

TEST_P(CardGone, FailsTheStageItGoesInAndIsNamedAsRemoved)
{
    const CardGoneCase& c = GetParam();
    FaultServer server;
    VirtualCard card;
    if (!c.pullOut && !IsFuseMount(card.Root()))
        GTEST_SKIP() << "the card has no FUSE driver here";
    bool gone = false;
    CardUpdate update(server, card, [&](RecordedMessage& record) -> LRESULT {
        if (record.message == c.when && (c.at < 0 || record.lParam == c.at) && !gone) {
            gone = true;
            c.pullOut ? PullOut(card) : EndDriver(card);
        }
        return 0;
    });
    EXPECT_EQ(update.Run(c.mode, card.Root()), c.result) << update.Log();
    EXPECT_TRUE(gone);
    auto failed = update.Messages(c.failure);
    ASSERT_EQ(failed.size(), 1u) << update.Log();
    // Whatever the failed call said (kept beside the fault), the card has gone.
    const CardFailure failure = CardFailureOf(failed[0]);
    EXPECT_EQ(failure.fault, CardFault::Removed);
    ASSERT_TRUE(failed[0].text.starts_with(card.Root())) << failed[0].text;
    const std::string shown = c.failure == WM_COPY_FAILED ? CopyFailedText(failure, failed[0].text)
                                                          : CheckFailedText(failure, failed[0].text);
    EXPECT_TRUE(shown.ends_with("SD卡已被拔出，請重新插入SD卡並重新更新!")) << shown;
    EXPECT_TRUE(Contains(update.Log(), "\tdevice was removed:" + card.Root() + " (")) << update.Log();
    if (c.failure == WM_COPY_FAILED) {
        EXPECT_TRUE(update.Messages(WM_CHECK_BEGIN).empty());
    }
    if (c.pullOut) {
        EXPECT_TRUE(ReadTree(card.Root()).empty()) << "the bare mount point took files";
    }
    // Nothing was checked after the failure, so what failed (a file, a
    // folder, the whole card) is still staged.
    // (What the archive brought is staged in the unpack folder.)
    std::string relative = failed[0].text.substr(card.Root().size());
    if (relative == "UpdateDB.exe" || relative == "RO_RES" || relative.starts_with("RO_RES/"))
        relative = "Unpacked/" + relative;
    const auto staged = ReadTree(update.Staging());
    EXPECT_TRUE(std::any_of(staged.begin(), staged.end(), [&](const auto& file) {
        return relative.empty() || file.first == relative || file.first.starts_with(relative + "/");
    })) << relative;
}

INSTANTIATE_TEST_SUITE_P(
    Stages, CardGone,
    // The copy announces its bytes once it has begun, before its first file.
    ::testing::Values(CardGoneCase{"PulledDuringTheCopy", UPDATE_MODE_REBUILD, WM_COPY_AMOUNT, -1, true,
                                   FLOW_RESULT_COPY_FAILED, WM_COPY_FAILED},
                      // The bare mount point folder must not take the copy (and then pass the check).
                      CardGoneCase{"PulledWhileTheFilesCameIn", UPDATE_MODE_POINTS, WM_DOWNLOAD_END, -1, true,
                                   FLOW_RESULT_COPY_FAILED, WM_COPY_FAILED},
                      CardGoneCase{"PulledDuringTheCheck", UPDATE_MODE_REBUILD, WM_CHECK_PROGRESS, 3, true,
                                   FLOW_RESULT_CHECK_FAILED, WM_CHECK_FAILED},
                      CardGoneCase{"ItsDriverGoneDuringTheCopy", UPDATE_MODE_REBUILD, WM_COPY_AMOUNT, -1, false,
                                   FLOW_RESULT_COPY_FAILED, WM_COPY_FAILED},
                      CardGoneCase{"ItsDriverGoneDuringTheCheck", UPDATE_MODE_POINTS, WM_CHECK_PROGRESS, 1, false,
                                   FLOW_RESULT_CHECK_FAILED, WM_CHECK_FAILED}),
    [](const ::testing::TestParamInfo<CardGoneCase>& info) { return std::string(info.param.name); });

// Between the copy's flush and the check, a byte of the file changes on the
// card's block device itself, as when a failing or counterfeit card gives
// back other data than it accepted: the check says that the card lost data,
// in its text, the closing message (result 10) and the log.
TEST_F(CardFaults, AFileChangedOnTheMediumAfterItsFlushedCopyIsDataTheCardLost)
{
    FaultServer server;
    VirtualCard card;
    const std::string firmware = server.File(kFirmware);
    CardUpdate update(server, card, [&](RecordedMessage& record) -> LRESULT {
        if (record.message == WM_CHECK_BEGIN) // sent: the worker waits
            ChangeOnDevice(card, firmware);
        return 0;
    });
    EXPECT_EQ(update.Run(UPDATE_MODE_FIRMWARE, card.Root()), FLOW_RESULT_CARD_LOST_DATA) << update.Log();
    auto failed = update.Messages(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, card.Root() + "KRM51app.bin");
    EXPECT_EQ(CardFailureOf(failed[0]), (CardFailure{CardFault::LostData, 0}));
    EXPECT_EQ(CheckFailedText(CardFailureOf(failed[0]), failed[0].text),
              card.Root() + "KRM51app.bin檔案檢查失敗，SD卡上的資料與寫入的資料不符，SD卡可能已損壞或容量不實!");
    EXPECT_EQ(std::string(ClosingMessageFor(FLOW_RESULT_CARD_LOST_DATA)),
              "SD卡無法保存寫入的資料，可能已損壞或是容量不實的SD卡，請更換SD卡後重新更新!");
    EXPECT_TRUE(Contains(update.Log(), "\tdevice lost data it had accepted:" + card.Root() + " (" + card.Root() +
                                           "KRM51app.bin reads back otherwise than it was written and flushed"))
        << update.Log();
    EXPECT_EQ(ReadTree(update.Staging()).count("KRM51app.bin"), 1u);
}

// A card that refuses writes (its lock switch: the disk read-only before it
// is mounted; or mounted read-only) is refused by fenrow-cli before anything
// is downloaded: exit 9 with the texts, the card unchanged and still mounted,
// the staging folder untouched.
TEST_F(CardFaults, AWriteProtectedCardIsRefusedBeforeAnythingIsDownloaded)
{
    struct Protection {
        const char* what;
        std::function<void(const VirtualCard&)> protect;
        std::function<std::string(const VirtualCard&)> why;
    };
    const Protection protections[] = {
        {"lock switch", [](const VirtualCard& card) { card.Lock(); },
         [](const VirtualCard& card) { return "read-only device " + fs::path(card.Device()).filename().string(); }},
        {"mounted read-only",
         [](const VirtualCard& card) {
             card.Unmount();
             card.MountReadOnly();
         },
         [](const VirtualCard&) { return std::string("read-only mount"); }},
    };
    FaultServer server;
    for (const Protection& protection : protections) {
        for (const char* mode : {"points", "rebuild"}) {
            SCOPED_TRACE(std::string(protection.what) + ", " + mode);
            VirtualCard card;
            PutMarker(card);
            protection.protect(card);
            const auto before = ReadTree(card.Root());
            ASSERT_EQ(before.size(), kMarkedCard.size());
            CliRun cli;
            fs::create_directories(cli.Staging());
            WriteTextFile(cli.Staging() + "KRM51app.bin", "left by an earlier run");
            const auto staged = ReadTree(cli.Staging());
            const size_t requests = server.Requests().size();

            auto run = cli.Run(CliArguments(server.Host(), card, mode), {server.Trust()});
            EXPECT_EQ(run.status, FLOW_RESULT_WRITE_PROTECTED) << run.output;
            EXPECT_TRUE(Contains(run.output, "SD卡有防寫保護，無法寫入:" + card.Root() + "\n")) << run.output;
            EXPECT_TRUE(Contains(run.output, "SD卡有防寫保護，請將SD卡側邊的防寫開關推至解鎖位置，再重新插入SD卡!"))
                << run.output;
            EXPECT_FALSE(Contains(run.output, "檔案下載中")) << run.output;
            EXPECT_TRUE(Contains(cli.Log(),
                                 "\tdevice is write-protected:" + card.Root() + " (" + protection.why(card) + ")\r\n"))
                << cli.Log();
            EXPECT_EQ(server.Requests().size(), requests) << "something was downloaded";
            EXPECT_EQ(ReadTree(cli.Staging()), staged);
            EXPECT_TRUE(CDriveSource().QueryVolume(card.Root())) << "the card is no longer mounted";
            EXPECT_EQ(ReadTree(card.Root()), before);
        }
    }
}

// A card that turns read-only after it was confirmed (its mount made
// read-only while the files came in): the copy reports the card's own error
// (EROFS) with the path that met it first, never a missing file after it.
TEST_F(CardFaults, ACardThatTurnsReadOnlyFailsTheCopyWithItsOwnError)
{
    struct Case {
        const char* what;
        bool pointsThere;    // the card holds an earlier SCDB folder and files
        std::string failing; // where the copy is refused, under the root
    };
    const Case cases[] = {
        {"the folder is created first", false, "SCDB"},
        {"an earlier file is replaced first", true, "SCDB/TW_ULDB"},
    };
    FaultServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualCard card;
        if (c.pointsThere) {
            fs::create_directory(card.Root() + "SCDB");
            WriteTextFile(card.Root() + "SCDB/TW_ULDB.bin", "earlier points");
            WriteTextFile(card.Root() + "SCDB/TW_ULDB_NV.bin", "earlier points");
        }
        const auto before = ReadTree(card.Root());
        CardUpdate update(server, card, [&](RecordedMessage& record) -> LRESULT {
            if (record.message == WM_DOWNLOAD_END) { // sent: the worker waits
                auto done = RunCommand({"mount", "-o", "remount,bind,ro", MountPointOf(card)});
                EXPECT_EQ(done.status, 0) << done.output;
            }
            return 0;
        });
        EXPECT_EQ(update.Run(UPDATE_MODE_POINTS, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
        auto failed = update.Messages(WM_COPY_FAILED);
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(CardFailureOf(failed[0]), (CardFailure{CardFault::ReadOnly, EROFS}));
        EXPECT_TRUE(failed[0].text.starts_with(card.Root() + c.failing)) << failed[0].text;
        EXPECT_EQ(CopyFailedText(CardFailureOf(failed[0]), failed[0].text),
                  "複製檔案" + failed[0].text + " 失敗，錯誤訊息:" + std::strerror(EROFS));
        EXPECT_FALSE(Contains(update.Log(), "device was removed")) << update.Log();
        EXPECT_TRUE(update.Messages(WM_CHECK_BEGIN).empty());
        EXPECT_EQ(ReadTree(card.Root()), before);
    }
}

// The copy fails (the card is pulled as it begins); the card comes back and the
// rebuild is run again: every kept download is only asked about, the server
// sends none of their bytes, not even the archive's, and the card is
// rebuilt and checked in full against the kept files.
TEST_F(CardFaults, ARebuildRetriedAfterAFailedCopyFetchesNoneOfTheArchive)
{
    FaultServer server;
    VirtualCard card;
    bool pulled = false;
    CardUpdate update(server, card, PullCardAsTheCopyBegins(card, pulled));
    ASSERT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
    ASSERT_TRUE(pulled);
    const std::size_t firstRun = server.Answers().size();
    ASSERT_EQ(firstRun, 3u);
    card.Mount();

    ASSERT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_OK) << update.Log();
    const auto answers = server.Answers();
    ASSERT_EQ(answers.size(), firstRun + 3);
    for (std::size_t i = firstRun; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].status, 304) << answers[i].path;
        EXPECT_EQ(answers[i].bytes, 0) << answers[i].path;
    }
    EXPECT_EQ(answers.back().path, "/ftp/Ro_RES/RO_RES.rar");
    ExpectInOrder(update.Log(), {"Kept file is current:TW_ULDB.bin", "Kept file is current:TW_ULDB_NV.bin",
                                 "Kept file is current:RO_RES.rar", "Unpack resource file!", "Comparsing file(s)!"});
    EXPECT_TRUE(update.Messages(WM_CHECK_FAILED).empty());
    const auto onCard = ReadTree(card.Root());
    EXPECT_EQ(onCard.at("SCDB/TW_ULDB.bin"), server.File(kPoints));
    EXPECT_EQ(onCard.at("SCDB/TW_ULDB_NV.bin"), server.File(kPointsNv));
    EXPECT_GE(onCard.size(), 43u); // the data files, the program and the 40 resource files
    // What stays for the next run: the archive and the records, nothing of the unpacked set.
    EXPECT_EQ(WithoutRecords(ReadTree(update.Staging())),
              (std::map<std::string, std::string>{{"RO_RES.rar", server.File("Ro_RES/RO_RES.rar")}}));
}
