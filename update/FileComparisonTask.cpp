#include "update/FileComparisonTask.h"

#include "blockdev/DriveSource.h"
#include "device/CardMedium.h"
#include "files/FileComparison.h"
#include "files/FolderListing.h"
#include "files/Paths.h"
#include "platform/ErrorName.h"
#include "update/ModeFiles.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <functional>
#include <unistd.h>

IMPLEMENT_RUNTIME_CLASS(CFileComparisonTask, CTask)

BOOL CFileComparisonTask::Run()
{
    CTask::Run();
    Log("Comparsing file(s)!");
    Reset();
    Notify(*this, CheckBeginNote{});
    const CUpdateRunContext& run = RunOf(*this);
    const CDriveSource source = run.Request().driveSource;
    const std::string root = run.GetDeviceRoot();
    // What the card's device still holds in memory would stand in for the
    // medium: the check reads the medium.
    DropCardDeviceCache(
        source, root, [this](const char* line) { Log(line); }, run.Request().elevationCommand);
    const ModeFiles& files = FilesOfMode(RunOf(*this).GetMode());
    m_nBytesTotal = TallyStaged(files, RunOf(*this).GetDataFolder()).bytes;
    m_bytes.emplace(*this, std::string());
    (*m_bytes)(0, m_nBytesTotal);
    m_bCheckOK = CheckModeFiles(files);
    Notify(*this, CheckEndNote{m_bCheckOK});
    SelectNext();
    return TRUE;
}

// The copy's entries in its order; the first that fails ends the check.
BOOL CFileComparisonTask::CheckModeFiles(const ModeFiles& files)
{
    const CUpdateRunContext& run = RunOf(*this);
    return WalkCardEntries(files, run.GetDataFolder(), run.GetDeviceRoot(),
                           std::bind_front(&CFileComparisonTask::CheckEntry, this));
}

bool CFileComparisonTask::CheckEntry(const CardEntry& entry, const std::string& staged, const std::string& device)
{
    if (!entry.isTree)
        return CheckOneFile(staged, device) != FALSE;
    // The progress of a tree counts its own files (the counter's range).
    m_nChecked = 0;
    m_bCheckOK = CheckTree(staged, device);
    (void)::rmdir(staged.c_str());                // only when every file in it matched
    if (entry.stagedIn == StagedIn::UnpackFolder) // unless the archive brought more
        (void)::rmdir(UnpackFolderOf(RunOf(*this).GetDataFolder()).c_str());
    return m_bCheckOK != FALSE;
}

void CFileComparisonTask::SelectNext()
{
    m_pNext = NextTaskOf(*this, m_bCheckOK ? TaskOutcome::Succeeded : TaskOutcome::Failed);
}

void CFileComparisonTask::Reset()
{
    m_bCheckOK = FALSE;
    m_nChecked = 0;
    m_bytes.reset();
    m_nBytesRead = 0;
    m_nBytesTotal = 0;
}

// Returns the shared verdict, not one for this folder alone. Example: an empty sub-folder comes
// first, so its call returns FALSE with m_nChecked at 0 and the walk goes on; a matching file then
// sets TRUE, and a later mismatch sets FALSE and ends every level.
BOOL CFileComparisonTask::CheckTree(const std::string& staged, const std::string& device)
{
    for (const FolderEntry& entry : ListFolder(staged)) {
        if (m_bAbort) {
            // Files that matched before an abort must not let a half-finished walk pass as a
            // success.
            m_bCheckOK = FALSE;
            break;
        }
        std::string stagedPath = JoinPath(staged, entry.name);
        std::string devicePath = JoinPath(device, entry.name);
        if (entry.isFolder) {
            // A sub-folder without files decides nothing: only a mismatch
            // (some file was checked) ends the walk.
            if (!CheckTree(stagedPath, devicePath) && m_nChecked != 0)
                break;
            (void)::rmdir(stagedPath.c_str()); // only when emptied
            continue;
        }
        // The first file after the count restarted decides alone.
        bool first = m_nChecked == 0;
        // This call raises m_nChecked, so whether the file is the first has to be settled before
        // it.
        BOOL equal = CheckOneFile(stagedPath, devicePath);
        m_bCheckOK = first ? equal : (m_bCheckOK && equal);
        if (!m_bCheckOK)
            break;
    }
    return m_bCheckOK;
}

BOOL CFileComparisonTask::CheckOneFile(const std::string& staged, const std::string& device)
{
    if (m_bAbort)
        return FALSE;
    Notify(*this, CheckProgressNote{++m_nChecked});
    const auto countBytes = [this](long long bytes) {
        m_nBytesRead += bytes;
        if (m_bytes)
            (*m_bytes)(m_nBytesRead, m_nBytesTotal);
    };
    // Keeps a failed read apart from a plain difference: ReportFailure takes 0 to mean that both
    // files could be read and their contents differ.
    int readError = 0;
    if (FilesEqual(staged, device, countBytes, &readError)) {
        (void)::unlink(staged.c_str());
        return TRUE;
    }
    ReportFailure(device, readError);
    return FALSE;
}

void CFileComparisonTask::ReportFailure(const std::string& device, int readError)
{
    CUpdateRunContext& run = RunOf(*this);
    const CardFailure failure = run.Card().Judge(readError, device);
    std::string line = run.Card().FaultLine(failure, "checking " + device, device);
    if (line.empty() && readError != 0)
        line = "check failed:" + device + " (" + ErrorName(readError) + ")";
    if (!line.empty())
        Log(line.c_str());
    Notify(*this, CheckFailedNote{failure, device});
    switch (failure.fault) {
    case CardFault::LostData:
        run.SetResult(FLOW_RESULT_CARD_LOST_DATA);
        break;
    case CardFault::AccessRefused:
        run.SetResult(FLOW_RESULT_CARD_NOT_ACCESSIBLE);
        break;
    default:
        run.SetResult(FLOW_RESULT_CHECK_FAILED);
        break;
    }
}
