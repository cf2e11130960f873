/*
 * Sets up what a test needs to run an update task on its own: a flow whose staging folder and card
 * are temporary folders, and a window that records the messages. A test stages files, puts others
 * on the device, runs a task, then compares the messages and folder listings with what it expects.
 * Two further helpers provoke failures: a card whose disk vanishes during the work, and a file
 * that cannot be deleted.
 */
#include "FileTaskFixture.h"

#include "files/Paths.h"
#include "update/ModeFiles.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

FileTaskFixture::FileTaskFixture()
{
    m_flow.m_hWnd = m_window.Handle();
    UpdateRunRequest request;
    request.cardRoot = m_device.Path();
    KeepRunFilesIn(request, m_program.Path());
    m_flow.TakeRequest(request);
    OpenCardAtRoot(m_flow);
    // The run reaches its staging folder through the folder it opened.
    EXPECT_TRUE(fs::equivalent(m_flow.GetDataFolder(), m_program / "UpdateData/")) << m_flow.GetDataFolder();
    OpenRunLog(m_flow);
    fs::create_directories(m_flow.GetDataFolder());
}

FileTaskFixture::~FileTaskFixture()
{
    // Runs before the members are destroyed, so the window closes while the flow that holds its
    // handle still exists.
    m_window.Close();
}

void WriteFileMakingFolders(const std::string& path, const std::string& content)
{
    fs::create_directories(fs::path(path).parent_path());
    WriteTextFile(path, content);
}

std::string FileTaskFixture::Staged(const std::string& relative) const
{
    // The added slash keeps out a sibling whose name merely begins with the resource folder's
    // name.
    const bool unpacked =
        relative == g_strUpdateExe || relative == g_strResFolder || relative.starts_with(g_strResFolder + "/");
    return (unpacked ? m_flow.GetUnpackFolder() : m_flow.GetDataFolder()) + relative;
}

void FileTaskFixture::Stage(const std::string& relative, const std::string& content)
{
    WriteFileMakingFolders(Staged(relative), content);
}

void FileTaskFixture::PutOnDevice(const std::string& relative, const std::string& content)
{
    WriteFileMakingFolders(OnDevice(relative), content);
}

std::vector<RecordedMessage> FileTaskFixture::MessagesOf(UINT message)
{
    // A send goes through the same queue as the posts before it.
    SendMessage(m_window.Handle(), 0, 0, 0);
    std::vector<RecordedMessage> found;
    for (const RecordedMessage& record : m_window.Messages()) {
        if (record.message == message)
            found.push_back(record);
    }
    return found;
}

std::vector<LPARAM> FileTaskFixture::ParamsOf(UINT message)
{
    std::vector<LPARAM> params;
    for (const RecordedMessage& record : MessagesOf(message))
        params.push_back(record.lParam);
    return params;
}

namespace {

std::vector<std::string> EntriesUnder(const std::string& folder, bool folders)
{
    std::vector<std::string> found;
    // A folder that cannot be opened, such as a missing one, gives an empty list instead of an
    // exception.
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        if (entry.is_directory() == folders)
            found.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool SetImmutable(const std::string& path, bool on)
{
    // Read-only access is enough for the flag calls, and an immutable file could not be opened for
    // writing to clear the flag again.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Setting replaces the whole flag set, so the current flags are read first and only one bit
    // changes.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

std::vector<std::string> FilesUnder(const std::string& folder)
{
    return EntriesUnder(folder, false);
}

std::vector<std::string> FoldersUnder(const std::string& folder)
{
    return EntriesUnder(folder, true);
}

PullableCard::PullableCard(CFileUpdateTaskflow& flow, const std::string& root)
{
    struct stat folder {};
    EXPECT_EQ(::stat(root.c_str(), &folder), 0);
    // The fake disk carries the real folder's device number, so the mount table and a stat of the
    // root agree.
    const unsigned number[] = {major(folder.st_dev), minor(folder.st_dev)};
    m_machine.AddDisk("sdz", number[0], number[1], "usb", true);
    std::string target = root;
    // The root must end in a slash: "/tmp/card/" becomes the mount point "/tmp/card".
    target.pop_back();
    m_machine.AddMount(target, "/dev/sdz", "vfat", number[0], number[1], "rw,uid=1000,gid=1000,utf8,flush",
                       "rw,nosuid,nodev,relatime");
    ChangeRequest(flow, [&](UpdateRunRequest& request) { request.driveSource = m_machine.Source(); });
}

PullableCard::~PullableCard()
{
    // The thread uses m_machine, and destroying a joinable std::thread ends the program.
    if (m_puller.joinable())
        m_puller.join();
}

void PullableCard::PullSoon()
{
    // Call at most once per card: assigning over a thread not yet joined terminates the program.
    m_puller = std::thread([this] {
        std::this_thread::sleep_for(kPullAfter);
        m_machine.RemoveDisk("sdz");
    });
}

UndeletableFile::UndeletableFile(const std::string& path) : m_path(path)
{
    // Fails without the needed privilege or file system support, so a test must ask Active()
    // first.
    m_active = SetImmutable(path, true);
}

UndeletableFile::~UndeletableFile()
{
    if (m_active)
        SetImmutable(m_path, false);
}
