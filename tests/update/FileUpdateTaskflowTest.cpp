#include "update/FileUpdateTaskflow.h"
#include "engine/FinalTask.h"
#include "files/RunClaim.h"
#include "files/UpdateLock.h"
#include "support/DriveFixture.h"
#include "support/FlowRun.h"
#include "support/RecordingWindow.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

TEST(UpdateFlow, IsARunTimeClassOfTheTaskFlows)
{
    EXPECT_STREQ(RUNTIME_CLASS(CFileUpdateTaskflow)->m_lpszClassName, "CFileUpdateTaskflow");
    EXPECT_TRUE(RUNTIME_CLASS(CFileUpdateTaskflow)->IsDerivedFrom(RUNTIME_CLASS(CTaskFlow)));
}

TEST(UpdateFlow, DevicePathsFollowTheDeviceRoot)
{
    CFileUpdateTaskflow flow;
    RunContextOfFlow(flow).MoveDeviceRoot("/media/card/");
    EXPECT_EQ(flow.GetDeviceRoot(), "/media/card/");
    EXPECT_EQ(flow.GetDeviceResFolder(), "/media/card/RO_RES");
    EXPECT_EQ(flow.GetDeviceScdbFolder(), "/media/card/SCDB");
    EXPECT_EQ(flow.GetDeviceUpdateExePath(), "/media/card/UpdateDB.exe");
    RunContextOfFlow(flow).MoveDeviceRoot("/media/other/");
    EXPECT_EQ(flow.GetDeviceScdbFolder(), "/media/other/SCDB");
}

TEST(UpdateFlow, ARunClearsTheResultAndRecreatesTheLog)
{
    TempDir dir;
    WriteTextFile(dir / "Log.txt", "an old run\r\n");
    DriveFixture noDrives;
    CFileUpdateTaskflow flow;
    UpdateRunRequest request;
    request.driveSource = noDrives.Source();
    KeepRunFilesIn(request, dir.Path());
    EXPECT_NE(flow.FindTask(RUNTIME_CLASS(CFinalTask)), nullptr);
    // The result as the first task starts: the chain itself may set another.
    int resultAtFirstStage = -1;
    RecordingWindow window([&](RecordedMessage& record) {
        if (record.message == WM_TASK_STAGE && resultAtFirstStage == -1)
            resultAtFirstStage = flow.GetResult();
        return LRESULT(0);
    });
    flow.m_hWnd = window.Handle();
    RunContextOfFlow(flow).SetResult(FLOW_RESULT_COPY_FAILED); // what an earlier run left
    ASSERT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::Started);
    ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(resultAtFirstStage, FLOW_RESULT_OK);
    EXPECT_EQ(flow.GetDataFolder(), dir / "UpdateData/");
    EXPECT_TRUE(flow.m_bFinished);
    EXPECT_FALSE(flow.m_log.IsOpen());
    const std::string log = ReadTextFile(dir / "Log.txt");
    EXPECT_EQ(log.find("an old run"), std::string::npos);
    EXPECT_NE(log.find("\tStaging folder:" + dir / "UpdateData/ (the test's own folder)\r\n"), std::string::npos)
        << log;
}

// A staging folder on the way to which a folder is a link (the cache's
// fenrow/ pointed at another folder) holds nothing of the run: the run ends
// as a failed download before the card is looked at, and writes nothing
// where the link leads, neither a folder nor the lock.
TEST(UpdateFlow, AStagingFolderReachedThroughALinkIsRefused)
{
    TempDir dir;
    DriveFixture noDrives;
    std::filesystem::create_directories(dir / "outside");
    std::filesystem::create_directories(dir / "cache");
    std::filesystem::create_directory_symlink(dir / "outside", dir / "cache/fenrow");
    CFileUpdateTaskflow flow;
    RecordingWindow window;
    flow.m_hWnd = window.Handle();
    UpdateRunRequest request;
    request.driveSource = noDrives.Source();
    request.staging = {dir / "cache/fenrow/UpdateData/", "the test's cache folder", dir / "cache/"};
    request.logFolder = dir.Path();
    ASSERT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::Started);
    ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(flow.GetResult(), FLOW_RESULT_DOWNLOAD_FAILED);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "outside"));
    const std::string log = ReadTextFile(dir / "Log.txt");
    EXPECT_NE(log.find("\tStaging folder refused:the folder " + dir / "cache/fenrow/ is a link\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Device"), std::string::npos) << "the card was looked at:\n" << log;
    ASSERT_TRUE(window.WaitFor(WM_FLOW_END, std::chrono::seconds(10)));
    bool told = false;
    for (const RecordedMessage& record : window.Messages())
        told = told || (record.message == WM_DOWNLOAD_FAILED && static_cast<int>(record.wParam) == -1);
    EXPECT_TRUE(told) << "the window was not told of the failed download";
}

// The log says a run was cut off only when the final task never ran.
TEST(UpdateFlow, OnlyAStopBeforeTheFinalTaskIsLoggedAsACutOffRun)
{
    TempDir dir;
    DriveFixture noDrives;
    struct Case {
        const char* stopInStage; // nullptr: no stop
        bool logged;
    };
    const Case cases[] = {{"SD卡確認中", true}, {"更新結束", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stopInStage != nullptr ? c.stopInStage : "no stop");
        CFileUpdateTaskflow flow;
        UpdateRunRequest request;
        request.driveSource = noDrives.Source(); // detection, then the final task
        KeepRunFilesIn(request, dir.Path());
        RecordingWindow window([&](RecordedMessage& record) {
            if (record.message == WM_TASK_STAGE && c.stopInStage != nullptr && record.text == c.stopInStage)
                flow.m_bStop = TRUE;
            return LRESULT(0);
        });
        flow.m_hWnd = window.Handle();
        ASSERT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::Started);
        ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
        const std::string log = ReadTextFile(dir / "Log.txt");
        EXPECT_EQ(log.find("Update stopped before its end!") != std::string::npos, c.logged) << log;
    }
}

// A run starts from its request: the mode and the card become the run's
// state, which the detection and the format may move on; the request stays.
TEST(UpdateFlow, ARunStartsFromItsRequestWithTheBuiltInDefaults)
{
    const UpdateRunRequest defaults;
    EXPECT_EQ(defaults.mode, UPDATE_MODE_POINTS);
    EXPECT_EQ(defaults.downloadHost, FENROW_DOWNLOAD_HOST);
    EXPECT_EQ(defaults.detectorTimeoutSeconds, 3u);
    EXPECT_FALSE(defaults.foreignCardConfirmed);
    EXPECT_EQ(defaults.driveSource.MountTablePath(), CDriveSource::kDefaultMountTable);
    // The staging folder and the log's folder by the program's rule, as a
    // front end asks for them (a default request names none).
    const UpdateRunRequest made = MakeRunRequest();
    EXPECT_EQ(made.staging.folder, ChooseStagingFolder().folder);
    EXPECT_EQ(made.staging.reason, ChooseStagingFolder().reason);
    EXPECT_EQ(made.logFolder, GetLogFolder());

    CFileUpdateTaskflow flow;
    UpdateRunRequest request;
    request.mode = UPDATE_MODE_REBUILD;
    request.cardRoot = "/media/card/";
    request.downloadHost = "mirror.example:9000";
    flow.TakeRequest(request);
    EXPECT_EQ(flow.GetMode(), UPDATE_MODE_REBUILD);
    EXPECT_EQ(flow.GetDeviceRoot(), "/media/card/");
    RunContextOfFlow(flow).MoveDeviceRoot("/media/FENROW/"); // mounted again elsewhere after the format
    EXPECT_EQ(flow.Request().cardRoot, "/media/card/");
    EXPECT_EQ(flow.Request().downloadHost, "mirror.example:9000");
}

// The tasks read the request all through their run: a start asked for while
// the chain runs is refused and changes nothing of it.
TEST(UpdateFlow, ARunKeepsItsRequestWhileItsChainRuns)
{
    TempDir dir;
    DriveFixture noDrives;
    CFileUpdateTaskflow flow;
    UpdateRunRequest first;
    first.mode = UPDATE_MODE_REBUILD;
    first.cardRoot = "/media/card/";
    first.driveSource = noDrives.Source();
    KeepRunFilesIn(first, dir.Path());
    UpdateRunRequest second = first;
    second.mode = UPDATE_MODE_POINTS;
    second.cardRoot = "/media/other/";
    // The window holds the chain in its first stage until the second start
    // has been tried from this thread, the one that started the run (as a
    // front end's would).
    std::promise<void> stageSeen;
    std::promise<void> secondTried;
    const std::shared_future<void> tried = secondTried.get_future().share();
    bool seen = false;
    RecordingWindow window([&](RecordedMessage& record) {
        if (record.message == WM_TASK_STAGE && !seen) {
            seen = true;
            stageSeen.set_value();
            tried.wait();
        }
        return LRESULT(0);
    });
    flow.m_hWnd = window.Handle();
    ASSERT_EQ(flow.StartRun(first), CFileUpdateTaskflow::RunStart::Started);
    const bool inChain = stageSeen.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    std::optional<CFileUpdateTaskflow::RunStart> secondStart;
    int modeInChain = -1;
    if (inChain) {
        secondStart = flow.StartRun(second);
        modeInChain = flow.GetMode();
    }
    secondTried.set_value();
    ASSERT_TRUE(inChain) << "the chain never reached its first stage";
    ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(secondStart, CFileUpdateTaskflow::RunStart::NotStarted);
    EXPECT_EQ(modeInChain, UPDATE_MODE_REBUILD);
    EXPECT_EQ(flow.Request().cardRoot, "/media/card/");
    EXPECT_EQ(flow.GetResult(), FLOW_RESULT_DEVICE_NOT_READY);
}

// A run locks the file beside the staging folder its request names: a run
// of another process there leaves the folder and its log untouched, a run
// staging elsewhere is no other run's business.
TEST(UpdateFlow, TheRunsLockLiesBesideTheStagingFolderOfItsRequest)
{
    TempDir busy;
    TempDir free;
    DriveFixture noDrives;
    CUpdateLock otherProcess;
    ASSERT_EQ(otherProcess.TryLock(busy / "UpdateData.lock"), CUpdateLock::Outcome::Taken);
    RecordingWindow window;
    struct Case {
        const TempDir& folder;
        CFileUpdateTaskflow::RunStart start;
    } cases[] = {{busy, CFileUpdateTaskflow::RunStart::Busy}, {free, CFileUpdateTaskflow::RunStart::Started}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.Path());
        CFileUpdateTaskflow flow;
        flow.m_hWnd = window.Handle();
        UpdateRunRequest request;
        request.driveSource = noDrives.Source();
        KeepRunFilesIn(request, c.folder.Path());
        ASSERT_EQ(flow.StartRun(request), c.start);
        if (c.start == CFileUpdateTaskflow::RunStart::Started) {
            ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
        }
        EXPECT_EQ(std::filesystem::exists(c.folder / "Log.txt"), c.start == CFileUpdateTaskflow::RunStart::Started);
    }
    window.Close();
}

// The session agent's check holds the lock and gives way: a run the user
// starts meanwhile waits for it instead of being refused, and the check sees
// the claim. A check is not started while a run is claimed, nor a second
// run of the user's beside the first.
TEST(UpdateFlow, ARunTheUserStartsTakesTheTurnOfACheckThatGivesWay)
{
    TempDir dir;
    DriveFixture noDrives;
    RecordingWindow window;
    UpdateRunRequest request;
    request.driveSource = noDrives.Source();
    KeepRunFilesIn(request, dir.Path());
    const RunClaimFile claimPath = RunClaimAt(GetRunClaimPath(request.staging.folder));

    // The agent's check, as another process holds it.
    CRunClaim mark;
    CUpdateLock checkLock;
    ASSERT_EQ(mark.MarkGivingWay(claimPath), CRunClaim::Outcome::Taken);
    ASSERT_EQ(checkLock.TryLock(GetUpdateLockPath(request.staging.folder)), CUpdateLock::Outcome::Taken);
    auto check = std::async(std::launch::async, [&] {
        while (!CRunClaim::IsClaimed(claimPath))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        checkLock.Unlock();
        mark.Release();
    });
    CFileUpdateTaskflow flow;
    flow.m_hWnd = window.Handle();
    EXPECT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::Started);
    check.get();
    EXPECT_TRUE(flow.IsClaimed()) << "the claim is held for the whole run";

    CFileUpdateTaskflow agent;
    agent.m_hWnd = window.Handle();
    EXPECT_EQ(agent.StartRun(request, CFileUpdateTaskflow::RunTurn::GivesWay), CFileUpdateTaskflow::RunStart::Busy);
    CFileUpdateTaskflow second;
    second.m_hWnd = window.Handle();
    EXPECT_EQ(second.StartRun(request), CFileUpdateTaskflow::RunStart::Busy);
    ASSERT_EQ(WaitForSingleObject(flow.m_hThread, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(flow.IsClaimed()) << "the run's end lets go of the claim";
    EXPECT_EQ(agent.StartRun(request, CFileUpdateTaskflow::RunTurn::GivesWay), CFileUpdateTaskflow::RunStart::Started);
    ASSERT_EQ(WaitForSingleObject(agent.m_hThread, 10000), WAIT_OBJECT_0);
    window.Close();
}

// A lock held by something that does not give way (a run of a program
// without the claim) refuses the run as before, and leaves no claim held.
TEST(UpdateFlow, ALockHeldWithoutTheGiveWayMarkRefusesTheRun)
{
    TempDir dir;
    DriveFixture noDrives;
    UpdateRunRequest request;
    request.driveSource = noDrives.Source();
    KeepRunFilesIn(request, dir.Path());
    CUpdateLock other;
    ASSERT_EQ(other.TryLock(GetUpdateLockPath(request.staging.folder)), CUpdateLock::Outcome::Taken);
    CFileUpdateTaskflow flow;
    EXPECT_EQ(flow.StartRun(request), CFileUpdateTaskflow::RunStart::Busy);
    EXPECT_FALSE(flow.IsClaimed()) << "a refused run holds no claim";
}

// Only the tasks of an update flow have a run; the others (a plain flow's, a
// task of no flow) get none, and their order knows no mode.
TEST(UpdateFlow, OnlyTheTasksOfAnUpdateFlowHaveARun)
{
    CFileUpdateTaskflow flow;
    for (CTask* task : flow.m_tasks)
        EXPECT_EQ(RunContextOf(*task), &RunOf(*task)) << task->m_szName;
    CFinalTask alone;
    EXPECT_EQ(RunContextOf(alone), nullptr);
    struct PlainFlow : CTaskFlow {
        void BuildTasks() override {}
    } plain;
    alone.m_pFlow = &plain;
    EXPECT_EQ(RunContextOf(alone), nullptr);
    // A task of the update outside an update flow has no card to work on.
    EXPECT_DEATH(RunOf(alone), "runs outside an update flow");
    alone.m_pFlow = nullptr;
}
