#include "support/DeviceTestSupport.h"
#include "support/FlowRun.h"
#include "support/HangDeadline.h"

#include "engine/FinalTask.h"
#include "update/FileDownloadTask.h"
#include "update/SDDetectorTask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/sysmacros.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A detector on a clock that only moves when it pauses, so that the wait of a
// volume that never answers takes no real time; the query is the real one.
class FakeClockDetector : public CSDDetectorTask {
public:
    int queries = 0;
    int readyAfterQueries = 0; // a volume that starts answering at that query (0: as it is)
    std::uint64_t now = 1000000;

protected:
    bool QueryVolume(const std::string& root) override
    {
        ++queries;
        if (readyAfterQueries != 0)
            return queries >= readyAfterQueries;
        return CSDDetectorTask::QueryVolume(root);
    }
    std::uint64_t TickCount() override { return now; }
    void Pause(DWORD milliseconds) override { now += milliseconds; }
};

// A machine with a fixed disk, two card slots and an optical drive, plus file
// systems without a disk; the cards' folders exist, so their volumes answer.
class DetectorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine.AddDisk("sda", 8, 0, "pci", false);
        machine.AddPartition("sda", "sda1", 8, 1);
        machine.AddDisk("sdb", 8, 16, "usb", true);
        machine.AddPartition("sdb", "sdb1", 8, 17);
        machine.AddDisk("mmcblk0", 179, 0, "mmc", false);
        machine.SetBusDeviceAttribute("mmcblk0", "type", "SD");
        machine.AddPartition("mmcblk0", "mmcblk0p1", 179, 1);
        machine.AddDisk("sr0", 11, 0, "scsi", true);
        fixed = machine.AddMount("fixed", "/dev/sda1", "ext4", 8, 1);
        cardA = machine.AddMount("card A", "/dev/sdb1", "vfat", 8, 17);
        cardB = machine.AddMount("cardB", "/dev/mmcblk0p1", "vfat", 179, 1);
        machine.AddMount("dvd", "/dev/sr0", "iso9660", 11, 0);
        machine.AddMount("share", "server:/export", "nfs4", 0, 41);
        machine.AddMount("ram", "tmpfs", "tmpfs", 0, 40);
        ChangeRequest(h.flow, [&](UpdateRunRequest& request) { request.driveSource = machine.Source(); });
        detector.m_pFlow = &h.flow;
        detector.m_nTimeout = 3;
    }

    // The card's slot is there but the volume does not answer (a reader without a card).
    void Unplug(const std::string& root) { fs::remove(root); }

    std::vector<std::string> ProbedRoots() const
    {
        std::vector<std::string> roots;
        for (const auto& record : h.MessagesOf(WM_DEVICE_PROBE)) {
            if (!record.text.empty())
                roots.push_back(record.text);
        }
        return roots;
    }

    std::vector<LPARAM> SecondsProbed() const
    {
        std::vector<LPARAM> seconds;
        for (const auto& record : h.MessagesOf(WM_DEVICE_PROBE)) {
            if (record.text.empty())
                seconds.push_back(record.lParam);
        }
        return seconds;
    }

    // The two WM_DEVICE_STATUS messages: after the scan and from SelectNext.
    void ExpectStatus(WPARAM scanFound, const std::string& scanRoot, WPARAM outcome, const std::string& drive)
    {
        auto status = h.MessagesOf(WM_DEVICE_STATUS);
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(status[0].wParam, scanFound);
        EXPECT_EQ(status[0].text, scanRoot);
        EXPECT_EQ(status[1].wParam, outcome);
        EXPECT_EQ(status[1].text, drive);
        EXPECT_TRUE(status[0].sent && status[1].sent);
    }

    DriveFixture machine;
    FlowHarness h;
    FakeClockDetector detector;
    std::string fixed, cardA, cardB;
};

} // namespace

TEST_F(DetectorTest, ThePickedVolumeIsTakenWhenTwoAreReady)
{
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardB);
    EXPECT_EQ(detector.Run(), 1);

    EXPECT_TRUE(detector.m_bFound);
    EXPECT_EQ(h.flow.GetDeviceRoot(), cardB);
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_OK);
    EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFileDownloadTask)));
    EXPECT_EQ(detector.queries, 1); // only the picked volume is queried
    EXPECT_EQ(ProbedRoots(), (std::vector<std::string>{fixed, cardA, cardB}));
    ExpectStatus(1, cardB, 0, cardB);
    EXPECT_EQ(h.LogTexts(), (std::vector<std::string>{"Detecting the disk!", "device is ready:" + cardB + "."}));
    // The card found is the run's card, by its device and root.
    const CardSession& card = RunContextOfFlow(h.flow).Card();
    ASSERT_TRUE(card.IsOpen());
    EXPECT_EQ(card.Root(), cardB);
    ASSERT_TRUE(card.Identity());
    EXPECT_EQ(card.Identity()->number, ::makedev(179, 1));
}

TEST_F(DetectorTest, WithoutAPickTheFirstReadyRemovableVolumeIsTaken)
{
    RunContextOfFlow(h.flow).MoveDeviceRoot("");
    detector.Run();
    EXPECT_TRUE(detector.m_bFound);
    EXPECT_EQ(h.flow.GetDeviceRoot(), cardA);
    ExpectStatus(1, cardA, 0, cardA);
    EXPECT_TRUE(SecondsProbed().empty());
}

TEST_F(DetectorTest, ThePickedVolumeNotReadyEndsTheRunEvenWhenAnotherIsReady)
{
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardB);
    Unplug(cardB);
    detector.Run();

    EXPECT_FALSE(detector.m_bFound);
    EXPECT_EQ(h.flow.GetDeviceRoot(), cardB);
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_DEVICE_NOT_READY);
    EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFinalTask)));
    // Queried at once and every 500 ms until more than 3 whole seconds passed.
    EXPECT_EQ(detector.queries, 9);
    EXPECT_EQ(SecondsProbed(), (std::vector<LPARAM>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(ProbedRoots().size(), 6u); // the scan still walks every root
    ExpectStatus(0, "", FLOW_RESULT_DEVICE_NOT_READY, cardB);
    EXPECT_EQ(h.LogTexts().back(), "device is not ready:" + cardB);
}

TEST_F(DetectorTest, ADeadSlotAheadOfTheCardIsWaitedForAndThenGivenUp)
{
    Unplug(cardA);
    RunContextOfFlow(h.flow).MoveDeviceRoot("");
    detector.Run();
    EXPECT_TRUE(detector.m_bFound);
    EXPECT_EQ(h.flow.GetDeviceRoot(), cardB);
    EXPECT_EQ(detector.queries, 10); // nine on the dead slot, one on the card
    EXPECT_EQ(detector.now - 1000000, 4000u);
}

TEST_F(DetectorTest, AVolumeThatBecomesReadyDuringTheWaitIsFoundOnTheNextQuery)
{
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardB);
    detector.readyAfterQueries = 4;
    detector.Run();
    EXPECT_TRUE(detector.m_bFound);
    EXPECT_EQ(SecondsProbed(), (std::vector<LPARAM>{0, 0, 1}));
}

TEST_F(DetectorTest, WithoutARemovableVolumeNothingIsWaitedFor)
{
    machine.RemoveMount(cardA);
    machine.RemoveMount(cardB);
    // A USB hard disk says it is not removable: it is a fixed disk.
    machine.AddDisk("sdd", 8, 48, "usb", false);
    machine.AddMount("usb disk", "/dev/sdd", "exfat", 8, 48);
    RunContextOfFlow(h.flow).MoveDeviceRoot("");
    detector.Run();

    EXPECT_FALSE(detector.m_bFound);
    EXPECT_EQ(detector.queries, 0); // fixed, optical, network and RAM volumes are never queried
    EXPECT_TRUE(SecondsProbed().empty());
    EXPECT_EQ(ProbedRoots().size(), 5u);
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_DEVICE_NOT_READY);
    EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFinalTask)));
    ExpectStatus(0, "", FLOW_RESULT_DEVICE_NOT_READY, "");
}

TEST_F(DetectorTest, ASecondRunAfterTheCardWasPulledIsNotReady)
{
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardA);
    detector.Run();
    ASSERT_TRUE(detector.m_bFound);
    ASSERT_TRUE(RunContextOfFlow(h.flow).Card().IsOpen());

    machine.RemoveMount(cardA);
    RunContextOfFlow(h.flow).SetResult(FLOW_RESULT_OK);
    detector.Run();
    EXPECT_FALSE(detector.m_bFound);
    EXPECT_FALSE(RunContextOfFlow(h.flow).Card().IsOpen()) << "a card left from the run before";
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_DEVICE_NOT_READY);
    EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFinalTask)));
}

// Every update mode writes to the card: one that refuses writes ends the run
// at once, with its own result, before anything is downloaded.
TEST_F(DetectorTest, AWriteProtectedCardIsRefused)
{
    machine.AddDisk("sdc", 8, 32, "usb", true);
    const std::string roMount = machine.AddMount("ro card", "/dev/sdc", "vfat", 8, 32, "ro", "ro,nosuid");
    struct Case {
        std::function<void()> protect;
        std::string root;
        std::string why;
    } cases[] = {
        {[&] { machine.SetAttribute("sdb", "ro", "1"); }, cardA, "read-only device sdb"},
        {[&] { machine.SetAttribute("mmcblk0p1", "ro", "1"); }, cardB, "read-only device mmcblk0p1"},
        {[] {}, roMount, "read-only mount"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        c.protect();
        RunContextOfFlow(h.flow).MoveDeviceRoot(c.root);
        RunContextOfFlow(h.flow).SetResult(FLOW_RESULT_OK);
        EXPECT_EQ(detector.Run(), 1);
        EXPECT_TRUE(detector.m_bFound);
        EXPECT_EQ(detector.m_strWriteProtection, c.why);
        EXPECT_EQ(h.flow.GetDeviceRoot(), c.root);
        EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_WRITE_PROTECTED);
        EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFinalTask)));
        auto status = h.MessagesOf(WM_DEVICE_STATUS);
        ASSERT_GE(status.size(), 2u);
        EXPECT_EQ(status[status.size() - 2].wParam, 1u); // the scan found it
        EXPECT_EQ(status.back().wParam, static_cast<WPARAM>(FLOW_RESULT_WRITE_PROTECTED));
        EXPECT_EQ(status.back().text, c.root);
        EXPECT_TRUE(status.back().sent);
        EXPECT_EQ(h.LogTexts().back(), "device is write-protected:" + c.root + " (" + c.why + ")");
    }

    // The card check only reads: it checks a locked card as it is.
    SetRunMode(h.flow, UPDATE_MODE_CHECK);
    RunContextOfFlow(h.flow).MoveDeviceRoot(roMount);
    RunContextOfFlow(h.flow).SetResult(FLOW_RESULT_OK);
    detector.Run();
    EXPECT_EQ(detector.m_strWriteProtection, "read-only mount");
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_OK);
    EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFileDownloadTask)));
    EXPECT_EQ(h.LogTexts().back(), "device is ready:" + roMount + ".");
    SetRunMode(h.flow, UPDATE_MODE_POINTS);

    // The lock slid back: the next run goes on to the download.
    machine.SetAttribute("sdb", "ro", "0");
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardA);
    RunContextOfFlow(h.flow).SetResult(FLOW_RESULT_OK);
    detector.Run();
    EXPECT_TRUE(detector.m_strWriteProtection.empty());
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_OK);
    EXPECT_EQ(detector.m_pNext, h.flow.FindTask(RUNTIME_CLASS(CFileDownloadTask)));
}

TEST_F(DetectorTest, ResetClearsTheWaitLimitAndTheOutcome)
{
    detector.m_bFound = TRUE;
    detector.m_strWriteProtection = "read-only mount";
    detector.Reset();
    EXPECT_EQ(detector.m_nTimeout, 0u);
    EXPECT_FALSE(detector.m_bFound);
    EXPECT_TRUE(detector.m_strWriteProtection.empty());
    EXPECT_EQ(detector.m_pFlow, &h.flow);
}

// The flow's own detector, waiting in real time.
TEST_F(DetectorTest, TheRealWaitGivesUpADeadSlotAfterTheLimit)
{
    Unplug(cardA);
    CSDDetectorTask& real = OwnedTask<CSDDetectorTask>(h.flow);
    ChangeRequest(h.flow, [&](UpdateRunRequest& request) {
        request.detectorTimeoutSeconds = 0;
    }); // the run takes the limit from its request
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardA);
    auto start = std::chrono::steady_clock::now();
    real.Run();
    auto waited = std::chrono::steady_clock::now() - start;

    EXPECT_FALSE(real.m_bFound);
    // Queries at 0, 500 and 1000 ms; more than 0 whole seconds then ends it.
    EXPECT_EQ(SecondsProbed(), (std::vector<LPARAM>{0, 0}));
    EXPECT_GE(waited, std::chrono::milliseconds(1000));
    ExpectNoHang("gave_up_after", waited, std::chrono::milliseconds(1500));
}

TEST_F(DetectorTest, AnAbortEndsTheWaitEarly)
{
    Unplug(cardA);
    CSDDetectorTask& real = OwnedTask<CSDDetectorTask>(h.flow);
    ChangeRequest(h.flow, [&](UpdateRunRequest& request) { request.detectorTimeoutSeconds = 60; });
    RunContextOfFlow(h.flow).MoveDeviceRoot(cardA);
    std::thread aborter([&real] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        real.Abort();
    });
    auto start = std::chrono::steady_clock::now();
    real.Run();
    auto waited = std::chrono::steady_clock::now() - start;
    aborter.join();

    EXPECT_FALSE(real.m_bFound);
    EXPECT_EQ(h.flow.GetResult(), FLOW_RESULT_DEVICE_NOT_READY);
    // Far inside the 60 s it would otherwise wait.
    ExpectNoHang("abort_to_end", waited, std::chrono::milliseconds(500));
    real.m_bAbort = FALSE;
}
