#include "update/FileCopier.h"

#include "blockdev/DriveSource.h"
#include "device/CardMedium.h"
#include "files/FolderListing.h"
#include "files/Paths.h"
#include "files/WholeFileCopy.h"
#include "platform/ErrorName.h"
#include "platform/FileDescriptor.h"
#include "platform/MountTable.h"
#include "platform/StagingFolder.h"
#include "update/ModeFiles.h"
#include "update/TaskOrder.h"
#include "update/UpdateRunContext.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_RUNTIME_CLASS(CFileCopier, CTask)

BOOL CFileCopier::Run()
{
    CTask::Run();
    int mode = RunOf(*this).GetMode();
    Log("Copying File!");
    Notify(*this, CopyBeginNote{});
    Reset();
    RunOf(*this).Card().ForgetWritten();
    BOOL copied = CheckDeviceStillMounted();
    if (copied) {
        StartClosingPool();
        copied = CopyModeFiles(FilesOfMode(mode));
    }
    // The user takes the card out after the closing message: whatever was
    // written must be on its medium by then, not only in a cache. One flush
    // for the whole run; the check then reads the medium. On a slow card it
    // takes long, and the user is told what the wait is for. The closes
    // still under way are part of that wait (each starts its file's
    // writeback), and the flush comes after the last of them.
    if (copied)
        Notify(*this, CopyFlushNote{});
    copied = FinishClosingPool(copied) && copied;
    m_bCopyOK = SyncDevice(copied) && copied;
    // What the check reads back otherwise is then data the card lost.
    if (m_bCopyOK)
        RunOf(*this).Card().NoteFlushed();
    Notify(*this, CopyEndNote{m_bCopyOK});
    SelectNext();
    return TRUE;
}

// The mode's entries in turn; the first that fails ends the copy.
BOOL CFileCopier::CopyModeFiles(const ModeFiles& files)
{
    const CUpdateRunContext& run = RunOf(*this);
    return WalkCardEntries(files, run.GetDataFolder(), run.GetDeviceRoot(),
                           std::bind_front(&CFileCopier::CopyEntry, this, std::cref(files)));
}

bool CFileCopier::CopyEntry(const ModeFiles& files, const CardEntry& entry, const std::string& staged,
                            const std::string& device)
{
    if (entry.isTree && !MakeDeviceFolder(device))
        return false;
    SortDownloadsInto(files, entry);
    AnnounceCardBytes(files);
    if (!entry.isTree)
        return CopyOneFile(staged, device) != FALSE;
    // The progress of a tree counts its own files (the counter's range).
    m_nCopied = 0;
    return CopyTree(staged, device) != FALSE;
}

void CFileCopier::SelectNext()
{
    m_pNext = NextTaskOf(*this, m_bCopyOK ? TaskOutcome::Succeeded : TaskOutcome::Failed);
}

void CFileCopier::Reset()
{
    m_bCopyOK = FALSE;
    m_nCopied = 0;
    m_bFolderFailed = FALSE;
    m_cardBytes.reset();
    m_nCardBytesWritten = 0;
    m_nCardBytesTotal = 0;
    m_closes.reset();
}

void CFileCopier::StartClosingPool()
{
    const CUpdateRunContext& run = RunOf(*this);
    const auto mount = run.Request().driveSource.FindMount(run.GetDeviceRoot());
    if (mount && HasMountOption(mount->options, "flush"))
        m_closes.emplace();
}

BOOL CFileCopier::FinishClosingPool(BOOL report)
{
    if (!m_closes)
        return TRUE;
    const CClosingPool::Failure failure = m_closes->Finish();
    m_closes.reset(); // no thread stays between runs
    if (failure.error == 0)
        return TRUE;
    if (report)
        ReportError(failure.error, failure.path);
    return FALSE;
}

BOOL CFileCopier::CheckClosingPool()
{
    if (!m_closes)
        return TRUE;
    const CClosingPool::Failure failure = m_closes->FirstFailure();
    if (failure.error == 0)
        return TRUE;
    // Reported once, here; the pool's end then only waits.
    ReportError(failure.error, failure.path);
    m_closes.reset();
    return FALSE;
}

// The downloads that go onto the card inside a staged tree are moved into
// it just before it goes.
void CFileCopier::SortDownloadsInto(const ModeFiles& files, const CardEntry& tree)
{
    if (!tree.isTree || tree.stagedIn != StagedIn::StagingFolder)
        return;
    const std::string staging = RunOf(*this).GetDataFolder();
    for (const ModeDownload& download : files.downloads) {
        if (download.sortedInto != tree.staged)
            continue;
        // A link in the folder's place would take the downloads elsewhere,
        // and the check's deletes after them.
        (void)RunOf(*this).Staging().EnsureFolder(tree.staged);
        SortDownload(download.StagedPath(staging), download.SortedPath(staging));
    }
}

// The bytes are counted as they are written, whatever file they belong to:
// the sorting copies inside the staging folder count for nothing.
void CFileCopier::AnnounceCardBytes(const ModeFiles& files)
{
    if (m_cardBytes)
        return;
    m_nCardBytesTotal = TallyStaged(files, RunOf(*this).GetDataFolder()).bytes;
    m_nCardBytesWritten = 0;
    m_cardBytes.emplace(*this, std::string());
    (*m_cardBytes)(0, m_nCardBytesTotal);
}

void CFileCopier::CountCardBytes(long long bytes)
{
    m_nCardBytesWritten += bytes;
    if (m_cardBytes)
        (*m_cardBytes)(m_nCardBytesWritten, m_nCardBytesTotal);
}

void CFileCopier::SortDownload(const std::string& downloaded, const std::string& sorted)
{
    if (m_bAbort)
        return; // keep the download for the next run
    // A failure is reported by the copy and does not stop the mode's work.
    CopyOneFile(downloaded, sorted);
    (void)::unlink(downloaded.c_str());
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
            if (!MakeDeviceFolder(to)) {
                m_bCopyOK = FALSE;
                break;
            }
            // A sub-folder without files decides nothing: only a failed file
            // (some file was tried) or folder ends the walk.
            if ((!CopyTree(from, to) && m_nCopied != 0) || m_bFolderFailed)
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
    if (m_bAbort || !CheckClosingPool())
        return FALSE;
    Notify(*this, CopyProgressNote{++m_nCopied});
    int error = 0;
    // A file that stays makes the copy fail (EEXIST), unless the whole card
    // refuses writes: that is the error to tell.
    if (PathExists(destination) && ::unlink(destination.c_str()) != 0 && errno == EROFS)
        error = EROFS;
    if (error == 0 && !CheckStillOnDevice(destination))
        return FALSE;
    const bool toCard = IsOnCard(destination);
    if (error == 0) {
        const auto countBytes = [this, toCard](long long bytes) {
            if (toCard)
                CountCardBytes(bytes);
        };
        WrittenFileCloser closer;
        if (toCard && m_closes)
            closer = [this](FileDescriptor written, const std::string& path) {
                m_closes->Hand(std::move(written), path);
            };
        error = CopyWholeFile(source, destination, countBytes, closer);
    }
    if (error == 0) {
        if (!toCard)
            return TRUE;
        if (!CheckMadeOnDevice(destination, ::unlink))
            return FALSE;
        RunOf(*this).Card().NoteWritten(destination);
        return TRUE;
    }
    ReportError(error, destination);
    return FALSE;
}

BOOL CFileCopier::SyncDevice(BOOL report)
{
    const CUpdateRunContext& run = RunOf(*this);
    const std::string root = run.GetDeviceRoot();
    int error = FlushCardToMedium(run.Request().driveSource, root, [this](const char* line) { Log(line); });
    if (error == 0)
        return TRUE;
    if (report) {
        std::string path = root;
        if (run.Card().StillThere())
            FindUnwrittenFile(path, error);
        ReportError(error, path);
    }
    return FALSE;
}

void CFileCopier::FindUnwrittenFile(std::string& path, int& error) const
{
    // A write error at writeback stays on the file until a descriptor of it
    // is flushed, also one opened after the write: the first copy whose
    // flush fails is the one the card did not take.
    for (const std::string& copied : RunOf(*this).Card().Written()) {
        const FileDescriptor file(::open(copied.c_str(), O_RDONLY | O_CLOEXEC));
        if (file.IsOpen() && ::fsync(file.Get()) != 0) {
            path = copied;
            error = errno;
            return;
        }
    }
}

BOOL CFileCopier::CheckDeviceStillMounted()
{
    const CUpdateRunContext& run = RunOf(*this);
    const std::string root = run.GetDeviceRoot();
    // A card found at the start of the run may have been pulled since; its
    // bare mount point folder would take the copy and pass the check. (No
    // card found, nothing to copy onto: the detection ends such a run.)
    if (!run.Card().IsOpen() || !run.Card().StillThere()) {
        ReportFailure({CardFault::Removed, 0}, root);
        return FALSE;
    }
    return TRUE;
}

bool CFileCopier::IsOnCard(const std::string& path) const
{
    const std::string root = RunOf(*this).GetDeviceRoot();
    return path.compare(0, root.size(), root) == 0;
}

BOOL CFileCopier::CheckStillOnDevice(const std::string& destination)
{
    if (!IsOnCard(destination))
        return TRUE; // a move inside the staging folder
    struct stat folder {};
    std::string parent = destination.substr(0, destination.rfind('/') + 1);
    if (::stat(parent.c_str(), &folder) != 0) {
        ReportError(errno, destination); // the card's judge tells a pulled card from a missing folder
        return FALSE;
    }
    if (folder.st_dev != RunOf(*this).Card().FileSystemId()) {
        ReportFailure({CardFault::Removed, 0}, destination);
        return FALSE;
    }
    return TRUE;
}

BOOL CFileCopier::MakeDeviceFolder(const std::string& path)
{
    // A pulled card's bare mount point folder is on the system's disk: make
    // nothing there.
    const bool made = !PathExists(path);
    if (!RunOf(*this).Card().StillThere())
        ReportFailure({CardFault::Removed, 0}, path);
    else if (!EnsureFolder(path))
        ReportError(errno, path);
    else if (CheckMadeOnDevice(path, made ? ::rmdir : nullptr)) // a folder that stood there stays
        return TRUE;
    m_bFolderFailed = TRUE;
    return FALSE;
}

BOOL CFileCopier::CheckMadeOnDevice(const std::string& path, int (*takeBack)(const char*))
{
    // The card can go between the look before and the mkdir or open: the
    // look only narrows the window, this closes it.
    struct stat made {};
    if (::stat(path.c_str(), &made) != 0) {
        ReportError(errno, path);
        return FALSE;
    }
    if (made.st_dev == RunOf(*this).Card().FileSystemId())
        return TRUE;
    if (takeBack != nullptr)
        (void)takeBack(path.c_str());
    ReportFailure({CardFault::Removed, 0}, path);
    return FALSE;
}

void CFileCopier::ReportError(int error, const std::string& failedPath)
{
    // A staged file by the name the user knows, not through the run's folder.
    const std::string path = ShownPath(failedPath);
    ReportFailure(RunOf(*this).Card().Judge(error, path), path);
}

void CFileCopier::ReportFailure(const CardFailure& failure, const std::string& path)
{
    CUpdateRunContext& run = RunOf(*this);
    // The card's own faults have their words; the rest keeps the error
    // itself (EIO from a card's bad block, ENOSPC, EROFS, ...), and the text
    // shows the system's wording of it.
    std::string line = run.Card().FaultLine(failure, "copying " + path, path);
    if (line.empty())
        line = "copy failed:" + path + " (" + ErrorName(failure.error) + ")";
    Log(line.c_str());
    Notify(*this, CopyFailedNote{failure, path});
    run.SetResult(failure.fault == CardFault::AccessRefused ? FLOW_RESULT_CARD_NOT_ACCESSIBLE
                                                            : FLOW_RESULT_COPY_FAILED);
}
