#pragma once
// The one update flow: holds the request of a run (the staging folder in it)
// and the run's state (the device root, the run's card and the result code), builds
// the tasks of the modes and gives each of them the run's context.
#include "device/SleepInhibitor.h"
#include "engine/TaskFlow.h"
#include "files/RunClaim.h"
#include "files/UpdateLock.h"
#include "update/Notifications.h"
#include "update/StoppedRun.h"
#include "update/UpdateRunContext.h"
#include "update/UpdateRunRequest.h"

#include <string>

class CSDDetectorTask;
class CFileCopier;
class CFileComparisonTask;
class CDiskFormatTask;
class CFileDownloadTask;
class CCardCheckTask;

class CFileUpdateTaskflow : public CTaskFlow, private CUpdateRunContext {
    DECLARE_RUNTIME_CLASS(CFileUpdateTaskflow)
public:
    CFileUpdateTaskflow();
    ~CFileUpdateTaskflow() override;

    void BuildTasks() override;
    DWORD Run() override;

    enum class RunStart {
        Started,
        Busy,       // another process runs an update from this program folder
        NotStarted, // a run of this flow is still in its chain, no thread, or
                    // a request that names no staging or log folder
    };
    // Whose turn a run takes (see files/RunClaim.h).
    enum class RunTurn {
        // A run the user asked for: it claims its turn, and a check that
        // gives way and holds the lock is waited for (up to kGiveWayMs).
        Own,
        // The session agent's card check: it starts only while no run is
        // claimed, and its owner stops it once one is (IsClaimed).
        GivesWay,
    };
    // How long a run waits for a check that gives way to end.
    static constexpr int kGiveWayMs = 10000;

    // Starts a run of the request (StartThread) holding the lock beside the
    // staging folder, which the worker gives back once the log is closed.
    // Busy touches nothing: neither the staging folder nor the other run's
    // log. A run still inside its chain keeps its request (NotStarted).
    RunStart StartRun(const UpdateRunRequest& request, RunTurn turn = RunTurn::Own);
    // A run the user started wants the lock of this run's staging folder:
    // a run that gives way is to stop now.
    bool IsClaimed() const;
    // Sets the run up for the request as StartRun does, without a worker:
    // the mode, card root and staging folder (opened) become the run's and the result
    // is cleared (for the tests and benchmarks that run the tasks
    // themselves). Nothing changes the request afterwards until the next run.
    void TakeRequest(const UpdateRunRequest& request);

    // What the front ends read of the run: its request, its mode, where the
    // card is and, once the run has ended, its result.
    using CUpdateRunContext::GetMode;
    using CUpdateRunContext::Request;
    std::string GetDeviceRoot() const override;
    std::string GetDeviceResFolder() const override;
    std::string GetDeviceScdbFolder() const override;
    std::string GetDeviceUpdateExePath() const override;
    std::string GetDataFolder() const override;
    const StagingRoot& Staging() const override { return m_staging; }
    std::string GetUnpackFolder() const override;
    TreeTally TallyStagedForCard() const override;
    int GetResult() const { return m_nResult; }
    // What the card would be left like by a stop now (the card as a stopped
    // run left it, once its worker has ended).
    CardAfterStop CardLeftIfStopped() const;

private:
    friend CUpdateRunContext* RunContextOf(const CTask& task);

    const UpdateRunRequest& RunRequest() const override { return m_request; }
    void MoveDeviceRoot(const std::string& root) override;
    void OpenCard(const std::string& root) override;
    CardSession& Card() override { return m_card; }
    const CardSession& Card() const override { return m_card; }
    void SetResult(int result) override { m_nResult = result; }

    // The request becomes the run's: its card root the device root.
    void SetRequest(const UpdateRunRequest& request);
    // The task every run enters at (the detection task).
    CTask* EntryTask() const;
    // Sleep is held off from the first task that writes the card (the format,
    // or the copy in the modes without one) to the end of the check after
    // the copy, or to the run's end on any other way out of the chain.
    void OnTaskStarting(CTask& task) override;
    void OnTaskEnded(CTask& task) override;
    void HoldOffSleep();
    void AllowSleep();

    // What the front end asked for; the tasks read it, nothing changes it
    // during a run.
    UpdateRunRequest m_request;
    // The run's state. The device root starts as the request's; the
    // detection and the format may move it (the card found, the card mounted
    // again elsewhere after a format) for the tasks after them.
    std::string m_strDrive;
    CardSession m_card;
    int m_nResult = FLOW_RESULT_OK;
    // The tasks the flow names; m_tasks owns them.
    CSDDetectorTask* m_pDetector = nullptr;
    CFileCopier* m_pCopier = nullptr;
    CFileComparisonTask* m_pComparison = nullptr;
    CDiskFormatTask* m_pFormat = nullptr;
    CFileDownloadTask* m_pDownload = nullptr;
    CCardCheckTask* m_pCardCheck = nullptr;
    // The request's staging folder, opened when the run starts and closed
    // at its end; the run's lock lies beside it.
    StagingRoot m_staging;
    // Its own turn for a run: the update lock and the claim, or the give-way mark.
    RunStart TakeTurn(RunTurn turn);
    RunStart TakeOwnTurn(const RunClaimFile& claim);
    RunStart TakeGivingWayTurn(const RunClaimFile& claim);
    void ReleaseTurn();

    CUpdateLock m_runLock;
    CRunClaim m_runClaim;
    // The login manager's lock while the card is written; asked for once a
    // run, so that a refusal is told once.
    std::optional<SleepInhibitor> m_sleepLock;
    bool m_bSleepLockAsked = false;
};
