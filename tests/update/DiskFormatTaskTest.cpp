#include "support/DeviceTestSupport.h"
#include "support/FlowRun.h"

#include "engine/FinalTask.h"
#include "update/DiskFormatTask.h"
#include "update/FileCounterTask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

namespace {

class FormatTaskTest : public ::testing::Test {
protected:
    void SetUp() override { SetRunMode(h.flow, UPDATE_MODE_REBUILD); }

    // The posted WM_FORMAT_DONE's status.
    LPARAM FormatDone()
    {
        // The message is posted, not sent, so it may arrive after Run has returned.
        EXPECT_TRUE(h.window.WaitFor(WM_FORMAT_DONE, 5s));
        auto done = h.MessagesOf(WM_FORMAT_DONE);
        EXPECT_EQ(done.size(), 1u);
        // EXPECT does not stop the function, so this keeps done[0] from being read when nothing
        // came. No test here expects a status of -1000.
        if (done.empty())
            return -1000;
        EXPECT_FALSE(done[0].sent);
        EXPECT_EQ(done[0].wParam, 0u);
        return done[0].lParam;
    }

    void ExpectFailedFormat(int status)
    {
        EXPECT_EQ(task.m_nFormatStatus, status);
        EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_FORMAT_FAILED);
        EXPECT_EQ(task.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFinalTask)));
        EXPECT_EQ(FormatDone(), status);
    }

    FlowHarness h;
    CDiskFormatTask& task = OwnedTask<CDiskFormatTask>(h.flow);
};

class RealCardTest : public FormatTaskTest {
protected:
    void SetUp() override
    {
        // The base sets the rebuild mode, which a SetUp that replaces it would otherwise lose.
        FormatTaskTest::SetUp();
        const std::string why = LoopCard::WhyUnavailable();
        if (!why.empty())
            GTEST_SKIP() << why;
    }

    // The card's old file may go: the user said so before the run.
    void Use(const LoopCard& card, bool foreignCardConfirmed = true)
    {
        ASSERT_TRUE(card.Ready()) << "the test card could not be set up";
        ChangeRequest(h.flow, [&](UpdateRunRequest& request) {
            request.driveSource = card.Source();
            request.foreignCardConfirmed = foreignCardConfirmed;
        });
        RunContextOfFlow(h.flow).OpenCard(card.Root()); // as the detection found it
    }
};

bool IsEmptyFolder(const std::string& path)
{
    // A default-made iterator marks the end, so equality means no entries. The folder test comes
    // first because the iterator throws on a missing path.
    return fs::is_directory(path) && fs::directory_iterator(path) == fs::directory_iterator();
}

} // namespace

TEST_F(FormatTaskTest, ARootWithoutAVolumeIsAFailedFormat)
{
    ChangeRequest(h.flow, [](UpdateRunRequest& request) { request.elevationCommand = "/opt/test/elevate"; });
    RunContextOfFlow(h.flow).MoveDeviceRoot(h.runFolder / "no card/");
    EXPECT_EQ(task.Run(), 0);
    // No block device was detected there: the helper, which formats only the
    // card detected, is not even run.
    ExpectFailedFormat(FORMAT_ERROR_NOT_THE_CARD);
    // The helper would be run the way the run's request says.
    EXPECT_EQ(task.m_formatter.m_strElevationProgram, "/opt/test/elevate");
    EXPECT_EQ(h.LogTexts(),
              (Lines{"Disk is formating!",
                     "NotTheCard..Error " + (h.runFolder / "no card/") + ": no block device was detected behind it",
                     "Failed to format the disk, the error code is -15"}));
}

TEST_F(RealCardTest, FormatsTheCardAsFat32AndMountsItAgainInItsPlace)
{
    LoopCard card(160, true);
    ASSERT_NO_FATAL_FAILURE(Use(card));
    task.Run();

    EXPECT_EQ(task.m_nFormatStatus, 0);
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_OK);
    EXPECT_EQ(task.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFileCounterTask)));
    EXPECT_EQ(FormatDone(), 0);
    const Lines log = h.LogTexts();
    ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0], "Disk is formating!");
    EXPECT_EQ(log[1], "pEnumerator->Next..OK");
    EXPECT_TRUE(log[2].starts_with("CapacityProbe..OK " + card.Device() + " (")) << log[2];
    EXPECT_EQ(log[3], "pEnumerator->Next..Error");

    const std::string boot = card.BootSector();
    ASSERT_EQ(boot.size(), 512u);
    EXPECT_EQ(boot.substr(82, 8), "FAT32   ");
    EXPECT_EQ(static_cast<unsigned char>(boot[13]), 4u); // 160 MiB: 2048-byte clusters of 512-byte sectors
    EXPECT_EQ(boot.substr(71, 11), "NO NAME    ");
    EXPECT_EQ(boot.substr(510, 2), "\x55\xAA");

    ASSERT_TRUE(card.IsMounted());
    EXPECT_EQ(card.MountedSource(), card.Device() + " fuse.fusefat"); // mounted the way it was
    // The run's card is the card's new file system at its root (a new FUSE
    // mount has a device number of its own): the copy after it finds it there.
    EXPECT_TRUE(RunContextOfFlow(h.flow).Card().StillThere());
    EXPECT_EQ(RunContextOfFlow(h.flow).Card().Root(), card.Root());
    EXPECT_TRUE(IsEmptyFolder(card.Root()));
    WriteTextFile(card.Root() + "UpdateDB.exe", "new system data\n");
    EXPECT_EQ(ReadTextFile(card.Root() + "UpdateDB.exe"), "new system data\n");
}

TEST_F(RealCardTest, AFixedDiskIsRefusedAndKeepsItsData)
{
    LoopCard card(160, false);
    ASSERT_NO_FATAL_FAILURE(Use(card));
    const std::string bootBefore = card.BootSector();
    task.Run();

    ExpectFailedFormat(FORMAT_ERROR_NOT_REMOVABLE);
    EXPECT_EQ(h.LogTexts().back(), "Failed to format the disk, the error code is -3");
    EXPECT_TRUE(card.IsMounted());
    EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
    EXPECT_EQ(card.BootSector(), bootBefore);

    // The next run starts afresh.
    card.SetRemovable(true);
    RunContextOfFlow(h.flow).SetResult(FLOW_RESULT_OK);
    task.Run();
    EXPECT_EQ(task.m_nFormatStatus, 0);
    EXPECT_EQ(task.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFileCounterTask)));
    EXPECT_FALSE(fs::exists(card.OldFile()));
}

TEST_F(RealCardTest, AFailingMkfsIsAFailedFormat)
{
    LoopCard card(64, true, true); // a write-protected card
    ASSERT_NO_FATAL_FAILURE(Use(card));
    const std::string bootBefore = card.BootSector();
    task.Run();

    EXPECT_EQ(task.m_formatter.m_hr, FORMAT_PROGRAM_FAILED);
    ExpectFailedFormat(FORMAT_PROGRAM_FAILED); // mkfs.fat failed
    EXPECT_EQ(h.LogTexts().back(), "Failed to format the disk, the error code is 1");
    // A card that refuses writes is no card that loses them: the capacity
    // probe leaves it to mkfs.fat.
    const Lines log = h.LogTexts();
    EXPECT_NE(std::find(log.begin(), log.end(), "CapacityProbe..Skipped " + card.Device() + " (EROFS)"), log.end())
        << ::testing::PrintToString(log);
    EXPECT_EQ(card.BootSector(), bootBefore);
}

TEST_F(RealCardTest, WithoutTheHelperTheCardIsUntouched)
{
    LoopCard card(64, true);
    ASSERT_NO_FATAL_FAILURE(Use(card));
    task.m_formatter.m_strHelperProgram = "/nonexistent/fenrow-format";
    task.Run();

    ExpectFailedFormat(FORMAT_ERROR_NO_HELPER);
    // No enumeration or probe line stands between the first line and the error: the run ends at
    // the helper before it gets that far.
    EXPECT_EQ(h.LogTexts(),
              (Lines{"Disk is formating!", "FormatHelper..Error", "Failed to format the disk, the error code is -10"}));
    ASSERT_TRUE(card.IsMounted());
    EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
}

namespace {

// The question before the run was about the card as it was then: the format
// looks again. A card that holds files that are not the detector's, beside
// the detector's data or not, is formatted only when the user agreed; one of
// the detector's alone always.
class FormatConsentTest : public RealCardTest {
protected:
    void RunOnCard(bool detectorData, bool otherFiles, bool confirmed, bool formatted)
    {
        LoopCard card(64, true);
        ASSERT_NO_FATAL_FAILURE(Use(card, confirmed));
        if (!otherFiles)
            fs::remove(card.OldFile());
        if (detectorData) {
            fs::create_directory(card.Root() + "SCDB");
            WriteTextFile(card.Root() + "SCDB/TW_ULDB.bin", "older points\n");
        }
        const std::string bootBefore = card.BootSector();
        task.Run();
        ASSERT_TRUE(card.IsMounted());
        if (formatted) {
            EXPECT_EQ(task.m_nFormatStatus, 0);
            EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_OK);
            EXPECT_FALSE(fs::exists(card.OldFile()));
            return;
        }
        ExpectFailedFormat(FORMAT_STATUS_NOT_CONFIRMED);
        EXPECT_EQ(h.LogTexts(), (Lines{"Disk is formating!",
                                       "The card holds files that are not the detector's, not confirmed to be "
                                       "formatted:" +
                                           card.Root(),
                                       "Failed to format the disk, the error code is -20"}));
        EXPECT_EQ(ReadTextFile(card.OldFile()), "the old card\n");
        EXPECT_EQ(card.BootSector(), bootBefore);
    }
};

} // namespace

TEST_F(FormatConsentTest, OtherFilesNotConfirmedAreLeftAlone)
{
    RunOnCard(false, true, false, false);
}

TEST_F(FormatConsentTest, OtherFilesConfirmedAreFormatted)
{
    RunOnCard(false, true, true, true);
}

TEST_F(FormatConsentTest, OtherFilesBesideTheDetectorsDataNotConfirmedAreLeftAlone)
{
    RunOnCard(true, true, false, false);
}

TEST_F(FormatConsentTest, TheDetectorsDataAloneIsFormattedUnasked)
{
    RunOnCard(true, false, false, true);
}
