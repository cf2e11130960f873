#include "update/UnRARTask.h"

#include "files/Paths.h"
#include "net/DownloadRecord.h"
#include "update/AmountReporter.h"
#include "update/ModeFiles.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <filesystem>

IMPLEMENT_RUNTIME_CLASS(CUnRARTask, CTask)

BOOL CUnRARTask::Run()
{
    CTask::Run();
    Log("Unpack resource file!");
    Reset();
    m_bUnpacked = Unpack();
    if (!m_bUnpacked) {
        // Without its resources the card must be neither formatted nor written.
        RunOf(*this).SetResult(FLOW_RESULT_UNPACK_FAILED);
    }
    SelectNext();
    return TRUE;
}

void CUnRARTask::SelectNext()
{
    m_pNext = NextTaskOf(*this, m_bUnpacked ? TaskOutcome::Succeeded : TaskOutcome::Failed);
}

void CUnRARTask::Reset()
{
    m_bUnpacked = 0;
}

int CUnRARTask::Unpack()
{
    const std::string staging = RunOf(*this).GetDataFolder();
    std::string archivePath = ResourceArchive().StagedPath(staging);
    std::string destination = UnpackFolderOf(staging);
    m_unrar.m_output = [this](const std::string& line) { Log(line.c_str()); };
    m_unrar.m_pAbort = &m_bAbort;
    m_unrar.m_progress = nullptr; // announced below, once the archive opened
    m_unrar.Open(archivePath);
    m_unrar.m_strDestFolder = destination;
    // The archive stays, with the download's record beside it: a rebuild
    // retried after a failed copy or check asks the server whether it
    // changed instead of fetching it again. A changed one replaces it.
    m_unrar.m_bDeleteArchive = FALSE;
    if (m_unrar.m_hArchive == nullptr || m_unrar.m_strArchive.empty())
        return DistrustArchive(archivePath);
    if (!ClearEarlierUnpack())
        return 0;
    m_unrar.m_progress = CAmountReporter<UnpackBeginNote, UnpackProgressNote>(
        *this, std::filesystem::path(archivePath).filename().string());
    if (CUnrarObject::Extract(&m_unrar) != UNRAR_COMPLETED)
        return m_bAbort ? 0 : DistrustArchive(archivePath);
    return HoldsWhatTheModeTakes(staging) ? 1 : DistrustArchive(archivePath);
}

// A kept archive that does not unpack would otherwise be found current by
// every later run and fail it the same way: without its record the next run
// fetches it whole.
int CUnRARTask::DistrustArchive(const std::string& archivePath)
{
    DownloadRecord::Forget(archivePath);
    return 0;
}

// The card is formatted next: an archive that unpacked well but lacks what the
// copier puts on the card would leave the card blank.
bool CUnRARTask::HoldsWhatTheModeTakes(const std::string& staging)
{
    namespace fs = std::filesystem;
    std::error_code ignored;
    std::string missing;
    for (const CardEntry& entry : FilesOfMode(RunOf(*this).GetMode()).onCard) {
        if (entry.stagedIn != StagedIn::UnpackFolder)
            continue;
        const fs::file_status status = fs::symlink_status(entry.StagedPath(staging), ignored);
        if (entry.isTree ? fs::is_directory(status) : fs::is_regular_file(status))
            continue;
        missing += (missing.empty() ? "" : " ") + entry.staged + (entry.isTree ? "/" : "");
    }
    if (missing.empty())
        return true;
    Log(("Unpacked files are incomplete,missing:" + missing).c_str());
    return false;
}

// What an earlier, failed unpack left would otherwise go onto the card with
// this archive's content: the unpack folder starts empty every time.
// Emptied through the run's staging folder, without following a link that
// stands in its place or in it.
bool CUnRARTask::ClearEarlierUnpack()
{
    std::string why;
    if (RunOf(*this).Staging().MakeEmptyFolder(g_strUnpackFolderName, why))
        return true;
    const std::string shown = RunOf(*this).Request().staging.folder + g_strUnpackFolderName + "/";
    Log(("Unpack folder could not be made empty:" + shown + " (" + why + ")").c_str());
    return false;
}
