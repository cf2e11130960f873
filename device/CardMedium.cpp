#include "device/CardMedium.h"

#include "device/VolumeFormatter.h"
#include "platform/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Opens path; error gets 0, or the errno of a failed open.
FileDescriptor OpenNode(const std::string& path, int flags, int& error)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    error = fd >= 0 ? 0 : errno;
    return FileDescriptor(fd);
}

// The device node of the mount at root, by the one rule every part of the
// program trusts (CDriveSource::DeviceNodeOf: a user's FUSE mount naming a
// card's node stands on no device); empty when the root is no mount point (a
// pulled card leaves a bare folder on the system's disk) or its mount stands
// on no block device (tmpfs, a share, a FUSE driver over a file).
std::string DeviceNodeOf(const std::optional<MountEntry>& mount)
{
    return mount ? CDriveSource::DeviceNodeOf(*mount) : std::string();
}

bool IsRefused(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

void Say(const CardLog& log, const std::string& line)
{
    if (log)
        log(line.c_str());
}

bool DropThroughHelper(const std::string& root, const CardLog& log, const std::string& elevationCommand)
{
    CVolumeFormatter helper;
    helper.m_log = log;
    helper.m_strElevationProgram = elevationCommand;
    return helper.FlushMedium(root) == 0;
}

int SyncFileSystemAt(const std::string& root)
{
    int error = 0;
    const FileDescriptor folder = OpenNode(root, O_RDONLY | O_DIRECTORY, error);
    if (error != 0)
        return error;
    return ::syncfs(folder.Get()) == 0 ? 0 : errno;
}

} // namespace

int FlushCardToMedium(const CDriveSource& source, const std::string& root, const CardLog& log)
{
    if (int error = SyncFileSystemAt(root))
        return error;
    const std::string node = DeviceNodeOf(source.FindMount(root));
    if (node.empty())
        return 0; // syncfs is all there is
    int error = 0;
    const FileDescriptor device = OpenNode(node, O_RDONLY, error);
    if (IsRefused(error)) {
        Say(log, "FlushDevice..NoAccess " + node + ": sync");
        ::sync();
        return 0;
    }
    if (!device.IsOpen())
        return ENODEV; // the node went with the card
    return ::fsync(device.Get()) == 0 ? 0 : errno;
}

void DropCardDeviceCache(const CDriveSource& source, const std::string& root, const CardLog& log,
                         const std::string& elevationCommand)
{
    const auto mount = source.FindMount(root);
    const std::string node = DeviceNodeOf(mount);
    if (node.empty())
        return;
    int error = 0;
    const FileDescriptor device = OpenNode(node, O_RDONLY, error);
    if (device.IsOpen()) {
        (void)::posix_fadvise(device.Get(), 0, 0, POSIX_FADV_DONTNEED);
        return;
    }
    // A kernel file system's files drop their own pages before the check
    // reads them; a FUSE driver reads through the device's cache, which only
    // root may drop: the format helper does, through the same elevation.
    if (!elevationCommand.empty() && IsRefused(error) && mount->fsType.starts_with("fuse") &&
        DropThroughHelper(root, log, elevationCommand))
        return;
    Say(log, "DropDeviceCache..Error " + node);
}
