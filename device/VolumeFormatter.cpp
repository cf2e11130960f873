#include "device/VolumeFormatter.h"

#include "platform/KernelObjects.h"
#include "platform/Process.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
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

std::uint64_t DiskSizeMB(const BlockDevice& device)
{
    // sysfs counts the size in 512-byte units whatever the sector size.
    return (ReadNumber(device.diskSysfsPath + "/size") * 512) >> 20;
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

// rw+ is the driver's consent to write to a real device; the subtype the
// mount had ("fuse.fusefat") is kept, so the table shows the same mount again.
std::string FuseOptions(const std::string& devicePath, const std::string& fsType)
{
    std::string options = "rw+,fsname=" + devicePath;
    const std::string subtype = fsType.starts_with("fuse.") ? fsType.substr(5) : std::string();
    const bool plainName = std::all_of(subtype.begin(), subtype.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-';
    });
    if (!subtype.empty() && plainName)
        options += ",subtype=" + subtype;
    return options;
}

// True while a process other than this one has the block device open.
bool DeviceHeldByOthers(dev_t device)
{
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid == self || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code fdError;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", fdError)) {
            struct stat info{};
            if (::stat(fd.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode) && info.st_rdev == device)
                return true;
        }
    }
    return false;
}

bool WaitForRelease(dev_t device)
{
    for (DWORD waited = 0; DeviceHeldByOthers(device); waited += kReleasePollMs) {
        if (waited >= kReleaseTimeoutMs)
            return false;
        Sleep(kReleasePollMs);
    }
    return true;
}

} // namespace

CVolumeFormatter::CVolumeFormatter() = default;

UINT CVolumeFormatter::ClusterSizeForDiskMB(std::uint64_t diskSizeMB)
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

std::uint64_t CVolumeFormatter::GetDiskSizeMB(const std::string& root)
{
    const CDriveSource source = GetDriveSource();
    auto mount = source.FindMount(root);
    auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    return device ? DiskSizeMB(*device) : 0;
}

UINT CVolumeFormatter::GetClusterSize() const
{
    return ClusterSizeForDiskMB(GetDiskSizeMB(m_strVolume));
}

void CVolumeFormatter::Log(const char* text) const
{
    if (m_log)
        m_log(text);
}

void CVolumeFormatter::LogProgramOutput(const std::string& output) const
{
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty())
            Log((m_strFormatProgram + ": " + line).c_str());
    }
}

int CVolumeFormatter::FormatVolume(const std::string& root, int* pnReturnValue)
{
    int status = 0;
    m_hr = Format(root, status);
    if (pnReturnValue != nullptr)
        *pnReturnValue = status;
    return m_hr;
}

int CVolumeFormatter::Format(const std::string& root, int& status)
{
    const CDriveSource source = GetDriveSource();
    Volume volume;
    status = CheckVolume(source, root, volume);
    if (status != 0)
        return status;

    const unsigned sectors = SectorsPerCluster(ClusterSizeForDiskMB(DiskSizeMB(volume.device)), volume.device);
    status = Unmount(volume);
    if (status != 0)
        return status;

    std::string mkfsOutput;
    const ProcessResult mkfs = RunProcess(
        {m_strFormatProgram, "-F", "32", "-s", std::to_string(sectors), volume.devicePath}, &mkfsOutput);
    if (!mkfs.started) {
        Log("pService->ExecMethod..Error");
        Remount(volume);
        return status = FORMAT_ERROR_NO_PROGRAM;
    }
    if (!mkfs.Succeeded()) {
        // The old file system is most likely still there: give the card back.
        status = mkfs.signal != 0 ? 128 + mkfs.signal : mkfs.exitCode;
        LogProgramOutput(mkfsOutput);
        Remount(volume);
        Log("pEnumerator->Next..Error");
        return FORMAT_PROGRAM_FAILED;
    }
    if (!Remount(volume))
        return status = FORMAT_ERROR_REMOUNT;
    Log("pEnumerator->Next..Error");
    return status = 0;
}

int CVolumeFormatter::CheckVolume(const CDriveSource& source, const std::string& root, Volume& volume) const
{
    auto mount = root.empty() ? std::nullopt : source.FindMount(root);
    if (!mount) {
        Log("QueryVolumeInfo..Error");
        return FORMAT_ERROR_NO_VOLUME;
    }
    Log("pEnumerator->Next..OK");
    volume.mount = *mount;

    struct stat info{};
    std::error_code error;
    const fs::path node = mount->source.starts_with('/') ? fs::canonical(mount->source, error) : fs::path();
    std::optional<BlockDevice> device;
    if (!node.empty() && !error && ::stat(node.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
        device = source.BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
    // The path becomes a FUSE option too: a comma there would start another option.
    if (!device || node.string().find(',') != std::string::npos) {
        Log("BlockDevice..Error");
        return FORMAT_ERROR_NOT_BLOCK_DEVICE;
    }
    volume.devicePath = node.string();
    volume.device = *device;

    if (source.DriveType(root) != DRIVE_REMOVABLE) {
        Log("Removable..Error");
        return FORMAT_ERROR_NOT_REMOVABLE;
    }
    if (HoldsSystemMount(source, volume.device) || HoldsActiveSwap(source, volume.device)) {
        Log("SystemDisk..Error");
        return FORMAT_ERROR_SYSTEM_DISK;
    }
    return 0;
}

bool CVolumeFormatter::HoldsSystemMount(const CDriveSource& source, const BlockDevice& device) const
{
    for (const auto& entry : source.ReadTable()) {
        const std::string target = entry.target.empty() ? "/" : entry.target;
        if (std::find(kSystemMounts.begin(), kSystemMounts.end(), target) == kSystemMounts.end())
            continue;
        auto other = source.BlockDeviceOf(entry);
        if (other && other->diskSysfsPath == device.diskSysfsPath)
            return true;
    }
    return false;
}

bool CVolumeFormatter::HoldsActiveSwap(const CDriveSource& source, const BlockDevice& device) const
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
        auto other = source.BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
        if (other && other->diskSysfsPath == device.diskSysfsPath)
            return true;
    }
    return false;
}

int CVolumeFormatter::Unmount(const Volume& volume) const
{
    const char* target = volume.mount.target.c_str();
    // A file manager still looking at the card keeps it busy: detach it lazily
    // as desktop card writers do; mkfs.fat's exclusive open then still refuses
    // a device that the kernel has not let go of.
    if (::umount2(target, 0) != 0 && (errno != EBUSY || ::umount2(target, MNT_DETACH) != 0)) {
        Log("Unmount..Error");
        return FORMAT_ERROR_UNMOUNT;
    }
    struct stat info{};
    if (::stat(volume.devicePath.c_str(), &info) == 0 && !WaitForRelease(info.st_rdev)) {
        // Not mounted again: a second driver beside the lingering one would
        // write to the same device.
        Log("DeviceBusy..Error");
        return FORMAT_ERROR_DEVICE_BUSY;
    }
    return 0;
}

bool CVolumeFormatter::Remount(const Volume& volume) const
{
    if (Mount(volume))
        return true;
    Log("Remount..Error");
    return false;
}

// Mounts the device at its old place with the driver it had: the kernel's vfat
// driver, or the FUSE FAT driver (for kernels without vfat) naming the device
// as its source so that the mount table still leads to the disk.
bool CVolumeFormatter::Mount(const Volume& volume) const
{
    if (IsFuseMount(volume.mount)) {
        return RunProcessQuietly({m_strFuseProgram, "-o", FuseOptions(volume.devicePath, volume.mount.fsType),
                                  volume.devicePath, volume.mount.target})
            .Succeeded();
    }
    return ::mount(volume.devicePath.c_str(), volume.mount.target.c_str(), "vfat", 0, nullptr) == 0;
}
