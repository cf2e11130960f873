#include "helper/CardMount.h"

#include "blockdev/DriveSource.h"
#include "helper/DeviceHolders.h"
#include "helper/MountOptions.h"
#include "platform/Process.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

// A private, root-only folder to start the FUSE driver in before its mount is
// moved into place: the driver itself would look its mount point up by name.
class FuseStage {
public:
    FuseStage()
    {
        char name[] = "/run/fenrow-format.XXXXXX";
        if (::mkdtemp(name) == nullptr)
            return;
        m_dir = name;
        if (::mount("fenrow-format", name, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64k") != 0)
            return;
        m_mounted = true;
        // A mount under a shared parent cannot be moved.
        if (::mount(nullptr, name, nullptr, MS_PRIVATE, nullptr) == 0 && ::mkdir(Card().c_str(), 0700) == 0)
            m_ready = true;
    }
    ~FuseStage()
    {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
        if (!m_dir.empty())
            ::rmdir(m_dir.c_str());
    }
    FuseStage(const FuseStage&) = delete;
    FuseStage& operator=(const FuseStage&) = delete;

    bool Ready() const { return m_ready; }
    std::string Card() const { return m_dir + "/card"; }

private:
    std::string m_dir;
    bool m_mounted = false;
    bool m_ready = false;
};

// The mount that the open folder lies on is the entry's: the same mount ID
// (the kernel's own) and the same device number.
bool IsOnMount(int fd, const MountEntry& mount)
{
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0)
        return false;
    return info.stx_mnt_id == static_cast<std::uint64_t>(mount.id) && info.stx_dev_major == mount.major &&
           info.stx_dev_minor == mount.minor;
}

} // namespace

CCardMount::CCardMount(MountEntry mount, std::string devicePath, dev_t device)
    : m_mount(std::move(mount)), m_devicePath(std::move(devicePath)), m_device(device)
{
}

std::string CCardMount::Name() const
{
    return fs::path(m_mount.target).filename().string();
}

void CCardMount::ReadDriverOptions()
{
    if (!CDriveSource::IsFuseMount(m_mount))
        return;
    // The driver names the device on its command line; its mount point may be
    // a name it no longer has.
    for (const auto& holder : ProcessesHolding({m_device})) {
        const auto argv = CommandLineOf(holder);
        for (const auto& name : {m_mount.source, m_devicePath}) {
            if (std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), name) != argv.end()) {
                m_driverOptions = DriverOptions(argv);
                return;
            }
        }
    }
}

bool CCardMount::OpenPlace()
{
    const FileDescriptor top(::open(m_mount.target.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.IsOpen() || !IsOnMount(top.Get(), m_mount))
        return false;
    m_parent = FileDescriptor(::openat(top.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return m_parent.IsOpen();
}

CCardMount::Unmounted CCardMount::Unmount() const
{
    if (!m_parent.IsOpen())
        return Unmounted::Failed;
    // Through the folder opened from the volume: a rename cannot move a mount
    // point, and the last step refuses a link.
    const std::string place = m_parent.Path() + "/" + Name();
    // A file manager still looking at the card keeps it busy: detach it lazily
    // as desktop card writers do; mkfs.fat's exclusive open then still refuses
    // a device that the kernel has not let go of.
    if (::umount2(place.c_str(), UMOUNT_NOFOLLOW) != 0 &&
        (errno != EBUSY || ::umount2(place.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0))
        return Unmounted::Failed;
    // Not mounted again when the old FUSE driver lingers: a second driver
    // beside it would write to the same device.
    return WaitUntilNoProcessHolds({m_device}, kDeviceReleaseTimeout) ? Unmounted::Done : Unmounted::StillHeld;
}

bool CCardMount::Remount(const std::string& fuseProgram) const
{
    if (!m_parent.IsOpen())
        return false;
    const FileDescriptor place(::openat(m_parent.Get(), Name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!place.IsOpen())
        return false;
    // The kernel's vfat driver, or the FUSE FAT driver (for kernels without
    // vfat) naming the device as its source, so that the mount table still
    // leads to the disk.
    if (CDriveSource::IsFuseMount(m_mount))
        return MountFuse(fuseProgram, place.Get());
    return ::mount(m_devicePath.c_str(), place.Path().c_str(), "vfat", KernelMountFlags(m_mount.vfsOptions),
                   KernelMountData(m_mount.fsOptions).c_str()) == 0;
}

bool CCardMount::MountFuse(const std::string& fuseProgram, int placeFd) const
{
    FuseStage stage;
    if (!stage.Ready())
        return false;
    const std::string options = FuseMountOptions(m_mount, m_devicePath, m_driverOptions);
    if (!RunProcessQuietly({fuseProgram, "-o", options, m_devicePath, stage.Card()}).Succeeded())
        return false;
    if (::mount(stage.Card().c_str(), FileDescriptor::PathOf(placeFd).c_str(), nullptr, MS_MOVE, nullptr) == 0)
        return true;
    ::umount2(stage.Card().c_str(), MNT_DETACH);
    return false;
}
