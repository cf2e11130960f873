#include "update/FileUpdateTaskflow.h"

#include "engine/FinalTask.h"
#include "files/Paths.h"
#include "update/DiskFormatTask.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"
#include "update/FileDownloadTask.h"
#include "update/ModeFiles.h"
#include "update/Notifications.h"
#include "update/StoppedRun.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

IMPLEMENT_RUNTIME_CLASS(CFileUpdateTaskflow, CTaskFlow)

CFileUpdateTaskflow::CFileUpdateTaskflow()
{
    BuildTasks();
}

CFileUpdateTaskflow::~CFileUpdateTaskflow()
{
    // The worker reads this class's members: it must be gone before they are.
    EndWorker();
}

DWORD CFileUpdateTaskflow::Run()
{
    m_nResult = FLOW_RESULT_OK;
    m_log.Open(m_request.logFolder);
    Log(("Staging folder:" + m_request.staging.folder + " (" + m_request.staging.reason + ")").c_str());
    m_bSleepLockAsked = false;
    if (m_staging.IsOpen())
        SetCurrentTask(EntryTask());
    else {
        // Nothing can be downloaded where nothing may be kept (the local
        // file's failure, as the download would tell it); the card has not
        // been looked at yet.
        Log(("Staging folder refused:" + m_staging.Why()).c_str());
        Notify(*m_pDownload, DownloadFailedNote{DOWNLOAD_LOCAL_FILE_FAILED});
        m_nResult = FLOW_RESULT_DOWNLOAD_FAILED;
        SetCurrentTask(FindTask(RUNTIME_CLASS(CFinalTask)));
    }
    CTaskFlow::Run();
    // A failure or a stop leaves the chain before the check has ended.
    AllowSleep();
    m_bFinished = TRUE;
    // The window may be gone by now; the log is where a cut-off run shows,
    // with what it left on the card.
    if (m_bCutShort)
        Log(StoppedRunLogLine(CardLeftIfStopped()));
    m_log.Close();
    ReleaseTurn();
    m_staging.Close();
    return 0;
}

void CFileUpdateTaskflow::OnTaskStarting(CTask& task)
{
    if (task.IsKindOf(RUNTIME_CLASS(CDiskFormatTask)) || task.IsKindOf(RUNTIME_CLASS(CFileCopier)))
        HoldOffSleep();
}

void CFileUpdateTaskflow::OnTaskEnded(CTask& task)
{
    if (task.IsKindOf(RUNTIME_CLASS(CFileComparisonTask)))
        AllowSleep();
}

void CFileUpdateTaskflow::HoldOffSleep()
{
    if (m_bSleepLockAsked)
        return;
    m_bSleepLockAsked = true;
    std::string why;
    m_sleepLock = SleepInhibitor::Take(why);
    if (m_sleepLock)
        Log("Sleep, shutdown and the lid's suspend held off while the card is written");
    else
        Log(("The computer may sleep while the card is written: the login manager holds nothing off (" + why + ")")
                .c_str());
}

void CFileUpdateTaskflow::AllowSleep()
{
    if (!m_sleepLock)
        return;
    m_sleepLock.reset();
    Log("Sleep allowed again");
}

void CFileUpdateTaskflow::SetRequest(const UpdateRunRequest& request)
{
    m_request = request;
    m_strDrive = request.cardRoot;
    m_dwStopTimeoutMs = request.stopTimeoutMs;
    m_card.Close(); // each run's detection finds its card afresh
}

void CFileUpdateTaskflow::TakeRequest(const UpdateRunRequest& request)
{
    SetRequest(request);
    (void)m_staging.Open(m_request.staging); // a refusal is the run's to tell
    m_nResult = FLOW_RESULT_OK;
}

CFileUpdateTaskflow::RunStart CFileUpdateTaskflow::StartRun(const UpdateRunRequest& request, RunTurn turn)
{
    // A run still inside its chain reads its request: it stays.
    if (!WaitForPreviousWorker())
        return RunStart::NotStarted;
    // A request nobody placed would leave its lock, staging folder and log
    // wherever the process happens to stand.
    if (request.staging.folder.empty() || request.logFolder.empty())
        return RunStart::NotStarted;
    // The worker clears the result.
    SetRequest(request);
    // The turn first: a run that finds the lock held makes nothing, not even
    // the staging folder. A lock file that cannot be made leaves nothing to
    // share, and a refused staging folder is the run's to tell.
    if (m_staging.OpenParent(m_request.staging)) {
        if (TakeTurn(turn) == RunStart::Busy) {
            m_staging.Close();
            return RunStart::Busy;
        }
        (void)m_staging.OpenStaging();
    }
    if (!StartThread()) {
        ReleaseTurn();
        m_staging.Close();
        return RunStart::NotStarted;
    }
    return RunStart::Started;
}

CardAfterStop CFileUpdateTaskflow::CardLeftIfStopped() const
{
    return CardAfterStopOf(GetMode(), LastTaskBegun());
}

bool CFileUpdateTaskflow::IsClaimed() const
{
    return CRunClaim::IsClaimed(RunClaimAt(GetRunClaimPath(m_request.staging.folder)));
}

// Both files lie in the staging folder's parent, opened by the walk.
CFileUpdateTaskflow::RunStart CFileUpdateTaskflow::TakeTurn(RunTurn turn)
{
    const RunClaimFile claim{m_staging.Parent(),
                             std::filesystem::path(GetRunClaimPath(m_request.staging.folder)).filename().string()};
    return turn == RunTurn::Own ? TakeOwnTurn(claim) : TakeGivingWayTurn(claim);
}

// A claim held elsewhere is another run of the user's. A lock file that
// cannot be made leaves nothing to share: a folder where it cannot be made
// takes no staged files or log either; a claim that cannot be made only
// leaves a check that gives way unwaited for.
CFileUpdateTaskflow::RunStart CFileUpdateTaskflow::TakeOwnTurn(const RunClaimFile& claim)
{
    if (m_runClaim.Claim(claim) == CRunClaim::Outcome::HeldElsewhere)
        return RunStart::Busy;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGiveWayMs);
    while (m_runLock.TryLockAt(m_staging.Parent(), m_staging.LockName()) == CUpdateLock::Outcome::HeldElsewhere) {
        if (!CRunClaim::HolderGivesWay(claim) || std::chrono::steady_clock::now() >= deadline) {
            m_runClaim.Release();
            return RunStart::Busy;
        }
        // The check looks at the claim every tenth of a second and then
        // stops at its next step.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return RunStart::Started;
}

// The mark goes up before the lock is taken, so that whoever finds the lock
// taken by this run also finds the mark; a claim made between the first look
// and the lock is seen by the second.
CFileUpdateTaskflow::RunStart CFileUpdateTaskflow::TakeGivingWayTurn(const RunClaimFile& claim)
{
    if (CRunClaim::IsClaimed(claim) || m_runClaim.MarkGivingWay(claim) != CRunClaim::Outcome::Taken)
        return RunStart::Busy;
    if (m_runLock.TryLockAt(m_staging.Parent(), m_staging.LockName()) != CUpdateLock::Outcome::Taken ||
        CRunClaim::IsClaimed(claim)) {
        ReleaseTurn();
        return RunStart::Busy;
    }
    return RunStart::Started;
}

// The lock before the mark: a run waiting for the lock waits while the mark
// is up.
void CFileUpdateTaskflow::ReleaseTurn()
{
    m_runLock.Unlock();
    m_runClaim.Release();
}

CUpdateRunContext* RunContextOf(const CTask& task)
{
    CTaskFlow* flow = task.m_pFlow;
    if (flow == nullptr || !flow->IsKindOf(RUNTIME_CLASS(CFileUpdateTaskflow)))
        return nullptr;
    return static_cast<CFileUpdateTaskflow*>(flow);
}

CUpdateRunContext& RunOf(const CTask& task)
{
    CUpdateRunContext* run = RunContextOf(task);
    if (run == nullptr) {
        std::fprintf(stderr, "fenrow: the task %s runs outside an update flow\n", task.m_szName);
        std::abort();
    }
    return *run;
}

void CFileUpdateTaskflow::MoveDeviceRoot(const std::string& root)
{
    m_strDrive = root;
    if (m_card.IsOpen())
        m_card.MoveTo(root);
}

void CFileUpdateTaskflow::OpenCard(const std::string& root)
{
    m_strDrive = root;
    m_card.Open(m_request.driveSource, root);
}

std::string CFileUpdateTaskflow::GetDataFolder() const
{
    return m_staging.IsOpen() ? m_staging.Path() : m_request.staging.folder;
}

std::string CFileUpdateTaskflow::GetDeviceRoot() const
{
    return m_strDrive;
}

std::string CFileUpdateTaskflow::GetDeviceResFolder() const
{
    return m_strDrive + g_strResFolder;
}

std::string CFileUpdateTaskflow::GetDeviceScdbFolder() const
{
    return m_strDrive + g_strScdbFolder;
}

std::string CFileUpdateTaskflow::GetDeviceUpdateExePath() const
{
    return m_strDrive + g_strUpdateExe;
}

std::string CFileUpdateTaskflow::GetUnpackFolder() const
{
    return UnpackFolderOf(GetDataFolder());
}

TreeTally CFileUpdateTaskflow::TallyStagedForCard() const
{
    return TallyStaged(FilesOfMode(GetMode()), GetDataFolder());
}
