#include "update/FileCopier.h"

#include "device/CardMedium.h"
#include "device/DriveSource.h"
#include "engine/FinalTask.h"
#include "files/FolderListing.h"
#include "files/Paths.h"
#include "files/WholeFileCopy.h"
#include "update/FileComparisonTask.h"
#include "update/FileUpdateTaskflow.h"
#include "update/SDDetectorTask.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_RUNTIME_CLASS(CFileCopier, CTask)

BOOL CFileCopier::Run()
{
    CTask::Run();
    int mode = UpdateFlowOf(*this)->m_nMode;
    Log("Copying File!");
    Notify(*this, CopyBeginNote{});
    Reset();
    BOOL copied = CheckDeviceStillMounted() && CopyModeFiles(mode);
    // The user takes the card out after the closing message: whatever was
    // written must be on its medium by then, not only in a cache. One flush
    // for the whole run; the check then reads the medium.
    m_bCopyOK = SyncDevice(copied) && copied;
    Notify(*this, CopyEndNote{m_bCopyOK});
    SelectNext();
    return TRUE;
}

BOOL CFileCopier::CopyModeFiles(int mode)
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    switch (mode) {
    case UPDATE_MODE_POINTS:
        return CopyPointData();
    case UPDATE_MODE_FIRMWARE:
        return CopyOneFile(GetFirmwarePath(), flow->GetDeviceRoot() + GetFirmwareFileName());
    case UPDATE_MODE_REBUILD:
        return CopySystemData();
    default:
        return FALSE;
    }
}

void CFileCopier::SelectNext()
{
    if (m_bCopyOK)
        m_pNext = m_pFlow->FindTask(RUNTIME_CLASS(CFileComparisonTask));
    else
        m_pNext = m_pFlow->FindTask(RUNTIME_CLASS(CFinalTask));
}

void CFileCopier::Reset()
{
    m_bCopyOK = FALSE;
    m_nCopied = 0;
}

BOOL CFileCopier::CopyPointData()
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    EnsureFolder(flow->GetDeviceScdbFolder());
    SortDownload(GetUldbPath(TRUE), GetUldbPath(FALSE));
    SortDownload(GetUldbNvPath(TRUE), GetUldbNvPath(FALSE));
    m_nCopied = 0;
    return CopyTree(flow->m_strDataFolder + g_strScdbFolder, flow->GetDeviceScdbFolder());
}

void CFileCopier::SortDownload(const std::string& downloaded, const std::string& sorted)
{
    if (m_bAbort)
        return; // keep the download for the next run
    // A failure is reported by the copy and does not stop the mode's work.
    CopyOneFile(downloaded, sorted);
    (void)::unlink(downloaded.c_str());
}

BOOL CFileCopier::CopySystemData()
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    if (!CopyPointData())
        return FALSE;
    if (!CopyOneFile(flow->m_strDataFolder + g_strUpdateExe, flow->GetDeviceUpdateExePath()))
        return FALSE;
    EnsureFolder(flow->GetDeviceResFolder());
    m_nCopied = 0;
    return CopyTree(flow->m_strDataFolder + g_strResFolder, flow->GetDeviceResFolder()) ? TRUE : FALSE;
}

BOOL CFileCopier::CopyTree(const std::string& source, const std::string& destination)
{
    for (const FolderEntry& entry : ListFolder(source)) {
        if (m_bAbort) {
            m_bCopyOK = FALSE;
            break;
        }
        std::string from = JoinPath(source, entry.name);
        std::string to = JoinPath(destination, entry.name);
        if (entry.isFolder) {
            EnsureFolder(to);
            // A sub-folder without files decides nothing: only a failed file
            // (some file was tried) ends the walk.
            if (!CopyTree(from, to) && m_nCopied != 0)
                break;
            continue;
        }
        // The first file after the count restarted decides alone.
        bool first = m_nCopied == 0;
        BOOL copied = CopyOneFile(from, to);
        m_bCopyOK = first ? copied : (m_bCopyOK && copied);
        if (!m_bCopyOK)
            break;
    }
    return m_bCopyOK;
}

BOOL CFileCopier::CopyOneFile(const std::string& source, const std::string& destination)
{
    if (m_bAbort)
        return FALSE;
    Notify(*this, CopyProgressNote{++m_nCopied});
    if (PathExists(destination))
        (void)::unlink(destination.c_str()); // a file that stays makes the copy fail
    int error = CheckStillOnDevice(destination);
    if (error == 0)
        error = CopyWholeFile(source, destination);
    if (error == 0)
        return TRUE;
    ReportFailure(error, destination);
    return FALSE;
}

BOOL CFileCopier::SyncDevice(BOOL report)
{
    const std::string root = UpdateFlowOf(*this)->GetDeviceRoot();
    int error = FlushCardToMedium(GetDriveSource(), root, [this](const char* line) { Log(line); });
    if (error == 0)
        return TRUE;
    if (report)
        ReportFailure(error, root);
    return FALSE;
}

BOOL CFileCopier::CheckDeviceStillMounted()
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    std::string root = flow->GetDeviceRoot();
    struct stat info{};
    m_deviceId = ::stat(root.c_str(), &info) == 0 ? info.st_dev : 0;
    // A card confirmed at the start of the run may have been pulled since;
    // its bare mount point folder would take the copy and pass the check.
    if (flow->m_pDetector->m_bFound && !GetDriveSource().QueryVolume(root)) {
        ReportFailure(ENODEV, root);
        return FALSE;
    }
    return TRUE;
}

int CFileCopier::CheckStillOnDevice(const std::string& destination) const
{
    const std::string& root = UpdateFlowOf(*this)->GetDeviceRoot();
    if (destination.compare(0, root.size(), root) != 0)
        return 0; // a move inside the staging folder
    struct stat folder{};
    std::string parent = destination.substr(0, destination.rfind('/') + 1);
    if (::stat(parent.c_str(), &folder) != 0) {
        // The card's folders vanish with the card: say so rather than ENOENT.
        const int error = errno;
        struct stat device{};
        const bool cardGone = ::stat(root.c_str(), &device) != 0 || device.st_dev != m_deviceId;
        return cardGone ? ENODEV : error;
    }
    return folder.st_dev == m_deviceId ? 0 : ENODEV;
}

void CFileCopier::ReportFailure(int error, const std::string& path)
{
    Notify(*this, CopyFailedNote{error, path});
    UpdateFlowOf(*this)->m_nResult = FLOW_RESULT_COPY_FAILED;
}
