#pragma once
// The one update flow: holds the mode, the device root, the staging folder and
// the result code of a run, and builds the nine tasks of the three modes.
#include "engine/TaskFlow.h"
#include "files/TreeTally.h"
#include "files/UpdateLock.h"
#include "update/Notifications.h"

#include <string>

inline constexpr int UPDATE_MODE_POINTS = 0;
inline constexpr int UPDATE_MODE_FIRMWARE = 1;
inline constexpr int UPDATE_MODE_REBUILD = 2;
// Compares the card with the server's current files and writes nothing to it.
inline constexpr int UPDATE_MODE_CHECK = 3;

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
    // Starts a run (StartThread) holding the lock beside the staging folder,
    // which the worker gives back once the log is closed. Busy touches
    // nothing: neither the staging folder nor the other run's log.
    RunStart StartRun();

    std::string GetDeviceRoot() const;
    std::string GetDeviceResFolder() const;
    std::string GetDeviceScdbFolder() const;
    std::string GetDeviceUpdateExePath() const;
    // The staged files that the mode puts on the card, once the point data
    // is sorted into the staging folder's SCDB/: what the copy writes and
    // the check reads back.
    TreeTally TallyStagedForCard() const;

    std::string m_strDataFolder;
    std::string m_strDrive;
    int m_nMode = UPDATE_MODE_POINTS;
    CSDDetectorTask* m_pDetector = nullptr;
    CFileCopier* m_pCopier = nullptr;
    CFileComparisonTask* m_pComparison = nullptr;
    CDiskFormatTask* m_pFormat = nullptr;
    CFileDownloadTask* m_pDownload = nullptr;
    CCardCheckTask* m_pCardCheck = nullptr;
    int m_nResult = FLOW_RESULT_OK;
    // The user agreed before the run that the card may be formatted although
    // it holds files that are not the detector's (the window's question,
    // fenrow-cli's question or --yes). Without it a rebuild formats only a
    // card that is empty or holds the detector's data when its turn comes.
    bool m_bForeignCardConfirmed = false;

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
