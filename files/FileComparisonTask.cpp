#include "files/FileComparisonTask.h"

#include "engine/FileUpdateTaskflow.h"
#include "engine/FinalTask.h"
#include "files/FolderListing.h"
#include "files/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

IMPLEMENT_RUNTIME_CLASS(CFileComparisonTask, CTask)

namespace {

struct FileContent {
    bool readable = true;
    off_t length = 0;
    std::unique_ptr<char[]> bytes;
};

// Fills the buffer completely; false on a read error or a file that shrank.
bool ReadFully(int fd, char* buffer, off_t length)
{
    off_t done = 0;
    while (done < length) {
        ssize_t got = ::read(fd, buffer + done, static_cast<size_t>(length - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Forgets the file's cached pages so that the read goes to the device. The
// pages must be clean to be dropped, hence the flush first.
void DropCachedPages(int fd)
{
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
}

// The whole file in one buffer of its own length. A file that does not open
// is empty; one that opens but cannot be read is marked unreadable.
FileContent ReadWholeFile(const std::string& path, bool fromDevice)
{
    FileContent content;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return content;
    struct stat info{};
    if (::fstat(fd, &info) != 0) {
        content.readable = false;
    } else {
        if (fromDevice)
            DropCachedPages(fd);
        content.length = info.st_size;
        content.bytes = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(info.st_size));
        content.readable = ReadFully(fd, content.bytes.get(), info.st_size);
    }
    ::close(fd);
    return content;
}

} // namespace

BOOL FilesEqual(const std::string& staged, const std::string& device)
{
    FileContent first = ReadWholeFile(staged, false);
    FileContent second = ReadWholeFile(device, true);
    if (!first.readable || !second.readable || first.length != second.length)
        return FALSE;
    if (first.length == 0)
        return TRUE; // there may be no buffers to compare
    return std::memcmp(first.bytes.get(), second.bytes.get(), static_cast<size_t>(first.length)) == 0;
}

BOOL CFileComparisonTask::Run()
{
    CTask::Run();
    Log("Comparsing file(s)!");
    Reset();
    SendNotification(WM_CHECK_BEGIN, 0, 0);
    m_bCheckOK = CheckModeFiles(UpdateFlowOf(*this)->m_nMode);
    SendNotification(WM_CHECK_END, 0, m_bCheckOK);
    SelectNext();
    return TRUE;
}

BOOL CFileComparisonTask::CheckModeFiles(int mode)
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    switch (mode) {
    case UPDATE_MODE_POINTS:
        return CheckPointData();
    case UPDATE_MODE_FIRMWARE:
        return CheckOneFile(GetFirmwarePath(), flow->GetDeviceRoot() + GetFirmwareFileName());
    case UPDATE_MODE_REBUILD:
        return CheckSystemData();
    default:
        return FALSE;
    }
}

void CFileComparisonTask::SelectNext()
{
    m_pNext = m_pFlow->FindTask(RUNTIME_CLASS(CFinalTask));
}

void CFileComparisonTask::Reset()
{
    m_bCheckOK = FALSE;
    m_nChecked = 0;
}

BOOL CFileComparisonTask::CheckPointData()
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    std::string staged = flow->m_strDataFolder + g_strScdbFolder;
    m_bCheckOK = CheckTree(staged, flow->GetDeviceScdbFolder());
    (void)::rmdir(staged.c_str()); // only when every file in it matched
    return m_bCheckOK;
}

BOOL CFileComparisonTask::CheckSystemData()
{
    CFileUpdateTaskflow* flow = UpdateFlowOf(*this);
    if (!CheckPointData())
        return FALSE;
    if (!CheckOneFile(flow->m_strDataFolder + g_strUpdateExe, flow->GetDeviceUpdateExePath()))
        return FALSE;
    m_nChecked = 0;
    std::string staged = flow->m_strDataFolder + g_strResFolder;
    m_bCheckOK = CheckTree(staged, flow->GetDeviceResFolder());
    (void)::rmdir(staged.c_str());
    return m_bCheckOK;
}

BOOL CFileComparisonTask::CheckTree(const std::string& staged, const std::string& device)
{
    for (const FolderEntry& entry : ListFolder(staged)) {
        if (m_bAbort) {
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
    SendNotification(WM_CHECK_PROGRESS, 0, ++m_nChecked);
    if (FilesEqual(staged, device)) {
        (void)::unlink(staged.c_str());
        return TRUE;
    }
    SendNotification(WM_CHECK_FAILED, 0, ToLParam(device.c_str()));
    UpdateFlowOf(*this)->m_nResult = FLOW_RESULT_CHECK_FAILED;
    return FALSE;
}
