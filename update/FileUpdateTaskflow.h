#pragma once
// The one update flow: holds the request of a run, the run's state (the mode,
// the device root, the staging folder and the result code), and builds the
// tasks of the modes.
#include "device/CardIdentity.h"
#include "engine/TaskFlow.h"
#include "files/UpdateLock.h"
#include "update/Notifications.h"
#include "update/UpdateRunRequest.h"

#include <optional>
#include <string>

class CSDDetectorTask;
class CFileCopier;
class CFileComparisonTask;
class CDiskFormatTask;
class CFileDownloadTask;

class CCardCheckTask;

class CFileUpdateTaskflow : public CTaskFlow {
    DECLARE_RUNTIME_CLASS(CFileUpdateTaskflow)
public:
    CFileUpdateTaskflow();
    ~CFileUpdateTaskflow() override;

    void BuildTasks() override;
    DWORD Run() override;

    enum class RunStart {
        Started,
        Busy,       // another process runs an update from this program folder
        NotStarted, // a run of this flow is still in its chain, or no thread
    };
    // Starts a run of the request (StartThread) holding the lock beside the
    // staging folder, which the worker gives back once the log is closed.
    // Busy touches nothing: neither the staging folder nor the other run's
    // log. A run still inside its chain keeps its request (NotStarted).
    RunStart StartRun(const UpdateRunRequest& request);
    // Takes the request for the next run: its mode and card root become the
    // run's (for the tests that start the worker themselves).
    void TakeRequest(const UpdateRunRequest& request);

    std::string GetDeviceRoot() const;
    std::string GetDeviceResFolder() const;
    std::string GetDeviceScdbFolder() const;
    std::string GetDeviceUpdateExePath() const;

    // What the front end asked for; the tasks read it, nothing changes it
    // during a run.
    UpdateRunRequest m_request;

    // The run's state. The mode and the device root start as the request's;
    // the detection and the format may move the root (the card found, the
    // card mounted again elsewhere after a format) for the tasks after them.
    std::string m_strDataFolder;
    std::string m_strDrive;
    // The card the detection found, told apart from any disk at its root later.
    std::optional<CardIdentity> m_detectedCard;
    int m_nMode = UPDATE_MODE_POINTS;
    CSDDetectorTask* m_pDetector = nullptr;
    CFileCopier* m_pCopier = nullptr;
    CFileComparisonTask* m_pComparison = nullptr;
    CDiskFormatTask* m_pFormat = nullptr;
    CFileDownloadTask* m_pDownload = nullptr;
    CCardCheckTask* m_pCardCheck = nullptr;
    int m_nResult = FLOW_RESULT_OK;

private:
    CUpdateLock m_runLock;

    // The task every run enters at (the detection task).
    CTask* EntryTask() const;
};

// The update flow that owns a task (every task of this program has one).
inline CFileUpdateTaskflow* UpdateFlowOf(const CTask& task)
{
    return static_cast<CFileUpdateTaskflow*>(task.m_pFlow);
}

// The drive source of the task's run; the machine's own without a flow.
CDriveSource DriveSourceOf(const CTask& task);
