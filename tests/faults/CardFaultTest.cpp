// A card that fills up, goes away or changes under the running update, met
// through the flow in this process so that each fault lands at its stage.
#include "faults/FaultRig.h"

#include "e2e/InProcessUpdate.h"
#include "update/Notifications.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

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
// bare mount point folder where it was; once only.
void PullCard(const VirtualCard& card, bool& pulled)
{
    if (pulled)
        return;
    pulled = true;
    auto result = RunCommand({"umount", "-l", card.Root()});
    EXPECT_EQ(result.status, 0) << result.output;
}

// A window reaction that pulls the card, once, when the progress message
// reaches the given count.
RecordingWindow::Reaction PullCardAt(const VirtualCard& card, UINT progress, LPARAM count, bool& pulled)
{
    return [&card, progress, count, &pulled](RecordedMessage& record) -> LRESULT {
        if (record.message == progress && record.lParam == count)
            PullCard(card, pulled);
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
    FillCard(card, 512 * 1024); // the firmware image is 2 MiB
    auto before = ReadTree(card.Root());
    CardUpdate update(server, card);
    EXPECT_EQ(update.Run(UPDATE_MODE_FIRMWARE, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
    auto failed = update.Messages(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    // fusefat reports a full volume as EPERM, the kernel's vfat as ENOSPC.
    EXPECT_TRUE(failed[0].wParam == ENOSPC || failed[0].wParam == EPERM) << failed[0].wParam;
    EXPECT_EQ(failed[0].text, card.Root() + "KRM51app.bin");
    EXPECT_TRUE(update.Messages(WM_CHECK_BEGIN).empty());
    EXPECT_EQ(ReadTree(card.Root()), before) << "a partial copy was left on the card";
    const auto staged = ReadTree(update.Staging());
    EXPECT_EQ(WithoutRecords(staged), (std::map<std::string, std::string>{{"KRM51app.bin", server.File(kFirmware)}}));
    EXPECT_EQ(staged.count("KRM51app.bin.download"), 1u) << "the next run could not ask about it";
}

TEST_F(CardFaults, ACardPulledDuringTheCopyFailsIt)
{
    FaultServer server;
    VirtualCard card;
    bool pulled = false;
    CardUpdate update(server, card, PullCardAt(card, WM_COPY_PROGRESS, 3, pulled));
    EXPECT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
    auto failed = update.Messages(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].text.starts_with(card.Root())) << failed[0].text;
    EXPECT_NE(failed[0].wParam, 0u);
    EXPECT_EQ(failed[0].wParam, static_cast<WPARAM>(ENODEV));
    EXPECT_TRUE(update.Messages(WM_CHECK_BEGIN).empty());
    // Nothing was checked, so nothing staged was given up.
    auto staged = ReadTree(update.Staging());
    EXPECT_EQ(staged.count("UpdateDB.exe"), 1u);
    EXPECT_EQ(staged.count("SCDB/TW_ULDB.bin"), 1u);
    EXPECT_GE(staged.size(), 40u);
}

// Pulled while the files were downloading: the bare mount point folder must
// not take the copy (and then pass the check).
TEST_F(CardFaults, ACardPulledBeforeTheCopyFailsIt)
{
    FaultServer server;
    VirtualCard card;
    bool pulled = false;
    CardUpdate update(server, card, [&](RecordedMessage& record) -> LRESULT {
        if (record.message == WM_DOWNLOAD_END) // sent: the worker waits
            PullCard(card, pulled);
        return 0;
    });
    EXPECT_EQ(update.Run(UPDATE_MODE_POINTS, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
    auto failed = update.Messages(WM_COPY_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, card.Root());
    EXPECT_EQ(failed[0].wParam, static_cast<WPARAM>(ENODEV));
    EXPECT_TRUE(ReadTree(card.Root()).empty()) << "the bare mount point took files";
    EXPECT_EQ(WithoutRecords(ReadTree(update.Staging())).size(), 2u); // both data files, kept
}

TEST_F(CardFaults, ACardPulledDuringTheCheckFailsIt)
{
    FaultServer server;
    VirtualCard card;
    bool pulled = false;
    CardUpdate update(server, card, PullCardAt(card, WM_CHECK_PROGRESS, 3, pulled));
    EXPECT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_CHECK_FAILED) << update.Log();
    auto failed = update.Messages(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    // The file that failed is still staged for the next run.
    std::string relative = failed[0].text.substr(card.Root().size());
    EXPECT_EQ(ReadTree(update.Staging()).count(relative), 1u) << relative;
}

TEST_F(CardFaults, AFileChangedOnTheDeviceBeforeTheCheckFailsIt)
{
    FaultServer server;
    VirtualCard card;
    const std::string firmware = server.File(kFirmware);
    CardUpdate update(server, card, [&](RecordedMessage& record) -> LRESULT {
        if (record.message == WM_CHECK_BEGIN) // sent: the worker waits
            ChangeOnDevice(card, firmware);
        return 0;
    });
    EXPECT_EQ(update.Run(UPDATE_MODE_FIRMWARE, card.Root()), FLOW_RESULT_CHECK_FAILED) << update.Log();
    auto failed = update.Messages(WM_CHECK_FAILED);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].text, card.Root() + "KRM51app.bin");
    EXPECT_EQ(ReadTree(update.Staging()).count("KRM51app.bin"), 1u);
}

// The copy fails half way (the card is pulled); the card comes back and the
// rebuild is run again: every kept download is only asked about, the server
// sends none of their bytes, not even the archive's, and the card is
// rebuilt and checked in full against the kept files.
TEST_F(CardFaults, ARebuildRetriedAfterAFailedCopyFetchesNoneOfTheArchive)
{
    FaultServer server;
    VirtualCard card;
    bool pulled = false;
    CardUpdate update(server, card, PullCardAt(card, WM_COPY_PROGRESS, 3, pulled));
    ASSERT_EQ(update.Run(UPDATE_MODE_REBUILD, card.Root()), FLOW_RESULT_COPY_FAILED) << update.Log();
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
