#include "device/FormatSteps.h"

#include "device/MountOptions.h"
#include "platform/FileDescriptor.h"
#include "platform/KernelObjects.h"
#include "platform/Process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr std::array kSystemMounts{std::string_view("/"),    std::string_view("/boot"),
                                   std::string_view("/boot/efi"), std::string_view("/usr"),
                                   std::string_view("/var"), std::string_view("/home")};
// How long the old FUSE driver may take to let go of the device after the
// unmount: formatting under a driver that still writes would corrupt the new file system.
constexpr DWORD kReleaseTimeoutMs = 10000;
constexpr DWORD kReleasePollMs = 50;

std::uint64_t ReadNumber(const std::string& path)
{
    const std::string text = CDriveSource::ReadAttribute(path);
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

unsigned SectorsPerCluster(UINT clusterSize, const BlockDevice& device)
{
    std::uint64_t sectorSize = ReadNumber(device.diskSysfsPath + "/queue/logical_block_size");
    if (sectorSize == 0)
        sectorSize = 512;
    // A cluster is at least one sector.
    return clusterSize > sectorSize ? static_cast<unsigned>(clusterSize / sectorSize) : 1;
}

bool IsFuseMount(const MountEntry& mount)
{
    return mount.fsType.starts_with("fuse");
}

std::string MountName(const MountEntry& mount)
{
    return fs::path(mount.target).filename().string();
}

// /proc/swaps writes a space in a name as \040 (the mount table's escapes).
std::string DecodeOctalEscapes(const std::string& text)
{
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        const std::string digits = text.substr(i + 1, 3);
        if (text[i] == '\\' && digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
            decoded += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
            i += 3;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::vector<std::string> CommandLine(const fs::path& process)
{
    std::ifstream file(process / "cmdline", std::ios::binary);
    std::vector<std::string> argv;
    std::string arg;
    while (std::getline(file, arg, '\0'))
        argv.push_back(arg);
    return argv;
}

bool HoldsDevice(const fs::path& process, dev_t device)
{
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(process / "fd", error)) {
        struct stat info{};
        if (::stat(fd.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device)
            return true;
    }
    return false;
}

// The other processes that have the block device open.
std::vector<fs::path> HoldersOf(dev_t device)
{
    const std::string self = std::to_string(::getpid());
    std::vector<fs::path> holders;
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid != self && pid.find_first_not_of("0123456789") == std::string::npos && HoldsDevice(process, device))
            holders.push_back(process.path());
    }
    return holders;
}

// The -o options of the FUSE driver that serves the device: the mount table
// does not show the driver's own (uid=, gid=, umask=). The driver names the
// device on its command line; its mount point may be a name it no longer has.
std::vector<std::string> FuseDriverOptions(const MountEntry& mount, const std::string& devicePath, dev_t device)
{
    for (const auto& holder : HoldersOf(device)) {
        const auto argv = CommandLine(holder);
        for (const auto& name : {mount.source, devicePath}) {
            if (std::find(argv.begin() + (argv.empty() ? 0 : 1), argv.end(), name) != argv.end())
                return DriverOptions(argv);
        }
    }
    return {};
}

bool WaitForRelease(dev_t device)
{
    for (DWORD waited = 0; !HoldersOf(device).empty(); waited += kReleasePollMs) {
        if (waited >= kReleaseTimeoutMs)
            return false;
        Sleep(kReleasePollMs);
    }
    return true;
}

// The folder that holds the mount point, reached from the mounted volume
// itself, so that no link put into the path on the way can send the unmount
// or the mount elsewhere.
int OpenMountParent(const MountEntry& mount)
{
    FileDescriptor top(::open(mount.target.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info{};
    if (top.Get() < 0 || ::fstat(top.Get(), &info) != 0 || info.st_dev != ::makedev(mount.major, mount.minor))
        return -1;
    return ::openat(top.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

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

} // namespace

UINT ClusterSizeForDiskMB(std::uint64_t diskSizeMB)
{
    if (diskSizeMB < 128)
        return 1024;
    if (diskSizeMB < 256)
        return 2048;
    if (diskSizeMB < 8196)
        return 4096;
    if (diskSizeMB < 16384)
        return 8192;
    if (diskSizeMB < 32768)
        return 16384;
    return 2048;
}

std::uint64_t DiskSizeMB(const BlockDevice& device)
{
    return (ReadNumber(device.diskSysfsPath + "/size") * 512) >> 20;
}

CFormatSteps::CFormatSteps(CDriveSource source, LogFunction log) : m_source(std::move(source)), m_log(std::move(log))
{
}

void CFormatSteps::Log(const std::string& text) const
{
    if (m_log)
        m_log(text.c_str());
}

int CFormatSteps::Format(const std::string& root)
{
    auto mount = FindVolume(root);
    if (!mount)
        return FORMAT_ERROR_NO_VOLUME;
    Log("pEnumerator->Next..OK");
    Volume volume;
    int status = CheckVolume(*mount, root, volume);
    if (status != 0)
        return status;

    const unsigned sectors = SectorsPerCluster(ClusterSizeForDiskMB(DiskSizeMB(volume.device)), volume.device);
    const FileDescriptor parent(OpenMountParent(volume.mount));
    status = parent.Get() < 0 ? FORMAT_ERROR_UNMOUNT : Unmount(volume, parent.Get());
    if (status == FORMAT_ERROR_UNMOUNT)
        Log("Unmount..Error");
    if (status != 0)
        return status;

    std::string mkfsOutput;
    const ProcessResult mkfs = RunProcess(
        {m_strFormatProgram, "-F", "32", "-s", std::to_string(sectors), volume.devicePath}, &mkfsOutput);
    if (!mkfs.started) {
        Log("pService->ExecMethod..Error");
        Remount(volume, parent.Get());
        return FORMAT_ERROR_NO_PROGRAM;
    }
    if (!mkfs.Succeeded()) {
        // What mkfs.fat said, a line each; the old file system is most likely
        // still there: give the card back.
        std::istringstream lines(mkfsOutput);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty())
                Log(fs::path(m_strFormatProgram).filename().string() + ": " + line);
        }
        Remount(volume, parent.Get());
        Log("pEnumerator->Next..Error");
        return mkfs.signal != 0 ? 128 + mkfs.signal : mkfs.exitCode;
    }
    if (!Remount(volume, parent.Get()))
        return FORMAT_ERROR_REMOUNT;
    Log("pEnumerator->Next..Error");
    return 0;
}

int CFormatSteps::FlushMedium(const std::string& root)
{
    auto mount = FindVolume(root);
    if (!mount)
        return FORMAT_ERROR_NO_VOLUME;
    Volume volume;
    if (int status = CheckVolume(*mount, root, volume))
        return status;
    // BLKFLSBUF writes the device's dirty pages and drops the clean ones; the
    // fsync first also empties the disk's own write cache.
    const FileDescriptor device(::open(volume.devicePath.c_str(), O_RDONLY | O_CLOEXEC));
    if (device.Get() < 0 || ::fsync(device.Get()) != 0 || ::ioctl(device.Get(), BLKFLSBUF, 0) != 0) {
        Log("FlushDevice..Error " + volume.devicePath);
        return FLUSH_MEDIUM_FAILED;
    }
    return 0;
}

std::optional<MountEntry> CFormatSteps::FindVolume(const std::string& root) const
{
    auto mount = root.empty() ? std::nullopt : m_source.FindMount(root);
    if (!mount)
        Log("QueryVolumeInfo..Error");
    return mount;
}

int CFormatSteps::CheckVolume(const MountEntry& mount, const std::string& root, Volume& volume) const
{
    volume.mount = mount;

    // Only a device node the system made, and for FUSE only a mount root made:
    // a user's FUSE mount may name any path as its source.
    struct stat info{};
    std::error_code error;
    const fs::path node = mount.source.starts_with('/') ? fs::canonical(mount.source, error) : fs::path();
    std::optional<BlockDevice> device;
    const bool trustedSource = !IsFuseMount(mount) || HasMountOption(mount.fsOptions, "user_id=0");
    if (!error && trustedSource && node.string().starts_with("/dev/") && ::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
        device = m_source.BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
    // The path becomes a FUSE option too: a comma there would start another option.
    if (!device || node.string().find(',') != std::string::npos) {
        Log("BlockDevice..Error");
        return FORMAT_ERROR_NOT_BLOCK_DEVICE;
    }
    volume.devicePath = node.string();
    volume.device = *device;

    if (m_source.DriveType(root) != DRIVE_REMOVABLE) {
        Log("Removable..Error");
        return FORMAT_ERROR_NOT_REMOVABLE;
    }
    if (HoldsSystemMount(volume.device) || HoldsActiveSwap(volume.device)) {
        Log("SystemDisk..Error");
        return FORMAT_ERROR_SYSTEM_DISK;
    }
    if (IsFuseMount(volume.mount))
        volume.driverOptions = FuseDriverOptions(volume.mount, volume.devicePath, info.st_rdev);
    return 0;
}

bool CFormatSteps::HoldsSystemMount(const BlockDevice& device) const
{
    for (const auto& entry : m_source.ReadTable()) {
        const std::string target = entry.target.empty() ? "/" : entry.target;
        if (std::find(kSystemMounts.begin(), kSystemMounts.end(), target) == kSystemMounts.end())
            continue;
        auto other = m_source.BlockDeviceOf(entry);
        if (other && other->diskSysfsPath == device.diskSysfsPath)
            return true;
    }
    return false;
}

bool CFormatSteps::HoldsActiveSwap(const BlockDevice& device) const
{
    std::ifstream swaps(m_strSwapTable);
    std::string line;
    std::getline(swaps, line); // the heading
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        struct stat info{};
        if (name.empty() || ::stat(DecodeOctalEscapes(name).c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
            continue;
        auto other = m_source.BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
        if (other && other->diskSysfsPath == device.diskSysfsPath)
            return true;
    }
    return false;
}

int CFormatSteps::Unmount(const Volume& volume, int parentFd) const
{
    // Through the folder opened from the volume: a rename cannot move a mount
    // point, and the last step refuses a link.
    const std::string place = FileDescriptor::PathOf(parentFd) + "/" + MountName(volume.mount);
    // A file manager still looking at the card keeps it busy: detach it lazily
    // as desktop card writers do; mkfs.fat's exclusive open then still refuses
    // a device that the kernel has not let go of.
    if (::umount2(place.c_str(), UMOUNT_NOFOLLOW) != 0 &&
        (errno != EBUSY || ::umount2(place.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0))
        return FORMAT_ERROR_UNMOUNT;
    struct stat info{};
    if (::stat(volume.devicePath.c_str(), &info) == 0 && !WaitForRelease(info.st_rdev)) {
        // Not mounted again: a second driver beside the lingering one would
        // write to the same device.
        Log("DeviceBusy..Error");
        return FORMAT_ERROR_DEVICE_BUSY;
    }
    return 0;
}

bool CFormatSteps::Remount(const Volume& volume, int parentFd) const
{
    const FileDescriptor place(::openat(parentFd, MountName(volume.mount).c_str(),
                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    bool mounted = false;
    if (place.Get() >= 0) {
        // The kernel's vfat driver, or the FUSE FAT driver (for kernels
        // without vfat) naming the device as its source, so that the mount
        // table still leads to the disk.
        mounted = IsFuseMount(volume.mount)
                      ? MountFuse(volume, place.Get())
                      : ::mount(volume.devicePath.c_str(), place.Path().c_str(), "vfat",
                                KernelMountFlags(volume.mount.vfsOptions),
                                KernelMountData(volume.mount.fsOptions).c_str()) == 0;
    }
    if (!mounted)
        Log("Remount..Error");
    return mounted;
}

bool CFormatSteps::MountFuse(const Volume& volume, int placeFd) const
{
    FuseStage stage;
    if (!stage.Ready())
        return false;
    const std::string options = FuseMountOptions(volume.mount, volume.devicePath, volume.driverOptions);
    if (!RunProcessQuietly({m_strFuseProgram, "-o", options, volume.devicePath, stage.Card()}).Succeeded())
        return false;
    if (::mount(stage.Card().c_str(), FileDescriptor::PathOf(placeFd).c_str(), nullptr, MS_MOVE, nullptr) == 0)
        return true;
    ::umount2(stage.Card().c_str(), MNT_DETACH);
    return false;
}
