#include "device/VolumeFormatter.h"

#include "blockdev/FatGeometry.h"
#include "device/UDisksCard.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char* kHelperName = "fenrow-format";
// pkexec's statuses for an authentication that was refused, or dismissed.
constexpr int kElevationNotAuthorized = 127;
constexpr int kElevationDismissed = 126;

constexpr std::uint64_t kMiB = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// The cluster size mkfs.fat chooses by itself for a volume of that size when
// it makes FAT32, which it does from 512 MiB on (0 below, where it makes
// FAT16): 4 KiB up to 8 GiB, then doubling at 16 and 32 GiB (dosfstools 4.2,
// tried at each bound).
unsigned ServiceClusterSize(std::uint64_t volumeBytes)
{
    if (volumeBytes < 512 * kMiB)
        return 0;
    if (volumeBytes <= 8 * kGiB)
        return 4096;
    if (volumeBytes <= 16 * kGiB)
        return 8192;
    if (volumeBytes <= 32 * kGiB)
        return 16384;
    return 32768;
}

// The cluster size the table gives the disk that holds the device.
unsigned TableClusterSizeOf(const CDriveSource& source, const std::string& devicePath)
{
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return 0;
    const auto device = source.BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
    return device ? ClusterSizeForDiskMB(DiskSizeMB(*device)) : 0;
}

} // namespace

std::string ElevationProgram()
{
    const char* command = std::getenv("FENROW_ELEVATION_COMMAND");
    return command != nullptr && *command != '\0' ? command : kDefaultElevationProgram;
}

CVolumeFormatter::CVolumeFormatter() = default;

std::string CVolumeFormatter::DefaultHelperProgram()
{
    // Where this executable really is (not where a test keeps its files).
    std::string folder;
    if (!GetExecutableFolder(folder) || folder.empty())
        return FENROW_INSTALLED_FORMAT_HELPER;
    // Only a program of the build tree runs the build tree's helper: a build
    // folder under /tmp that another user made must never be what an installed
    // program offers pkexec to run as root.
    std::error_code error;
    const std::string buildTree = std::filesystem::weakly_canonical(FENROW_BUILD_TREE, error).string() + "/";
    if (!error && folder.starts_with(buildTree))
        return FENROW_BUILT_FORMAT_HELPER;
    // Installed (<prefix>/lib/fenrow/, under the prefix it was built for or
    // the one the package or `cmake --install --prefix` gave it), or a copy:
    // the helper installed beside it, which is root's and whose path alone the
    // polkit action names.
    return folder + kHelperName;
}

unsigned CVolumeFormatter::ClusterSizeForDiskMB(std::uint64_t diskSizeMB)
{
    return ::ClusterSizeForDiskMB(diskSizeMB);
}

std::uint64_t CVolumeFormatter::GetDiskSizeMB(const CDriveSource& source, const std::string& root)
{
    auto mount = source.FindMount(root);
    auto device = mount ? source.BlockDeviceOf(*mount) : std::nullopt;
    return device ? DiskSizeMB(*device) : 0;
}

UINT CVolumeFormatter::GetClusterSize() const
{
    return ClusterSizeForDiskMB(GetDiskSizeMB(m_driveSource, m_strVolume));
}

void CVolumeFormatter::Log(const char* text) const
{
    if (m_log)
        m_log(text);
}

VolumeFormatOutcome CVolumeFormatter::FormatVolume(const std::string& root)
{
    m_strVolume = root;
    m_strNewRoot.clear();
    m_bLeftUnmounted = false;
    auto card = UDisksCard::ForRoot(m_driveSource, root);
    const int status = card ? FormatThroughUDisks(*card) : FormatThroughHelper(root);
    m_hr = status > 0 ? FORMAT_PROGRAM_FAILED : status;
    if (m_bLeftUnmounted)
        return {m_hr, std::string()};
    return {m_hr, m_strNewRoot.empty() ? root : m_strNewRoot};
}

int CVolumeFormatter::FormatThroughHelper(const std::string& root)
{
    const CDriveSource& source = m_driveSource;
    const bool wasMounted = source.FindMount(root).has_value();
    const int status = RunHelper({root});
    m_bLeftUnmounted = wasMounted && !source.FindMount(root);
    return status;
}

int CVolumeFormatter::FormatThroughUDisks(UDisksCard& card)
{
    const unsigned clusterSize = TableClusterSizeOf(m_driveSource, card.Device());
    const bool byService = clusterSize != 0 && ServiceClusterSize(card.Bytes()) == clusterSize;
    int status = ReformatThroughUDisks(card, byService);
    if (status != 0 || !byService)
        return status;
    if (HasTableGeometry(card, clusterSize)) {
        Log("FormatThroughUDisks..OK");
        return 0;
    }
    // mkfs.fat chose otherwise than we expected: the helper formats it again.
    return ReformatThroughUDisks(card, false);
}

bool CVolumeFormatter::IsTheDetectedCard(const UDisksCard& card) const
{
    std::string why;
    struct stat info {};
    const auto now = CardIdentity::OfNumber(m_driveSource, card.DeviceNumber());
    const auto device = m_driveSource.BlockDeviceByNumber(::major(card.DeviceNumber()), ::minor(card.DeviceNumber()));
    if (!now || !device)
        why = "no such device";
    else if (::stat(card.Device().c_str(), &info) != 0 || !S_ISBLK(info.st_mode) || info.st_rdev != now->number)
        why = "its node is another device";
    else if (m_detectedCard && !(why = m_detectedCard->Difference(*now)).empty())
        why = "not the card detected (" + why + ")";
    else if (!m_driveSource.IsRemovableDisk(*device))
        why = "not a removable disk";
    if (why.empty())
        return true;
    Log(("UDisksDevice..Error " + card.Device() + ": " + why).c_str());
    return false;
}

int CVolumeFormatter::ReformatThroughUDisks(UDisksCard& card, bool byService)
{
    // Minutes may have passed since the detection (the downloads): another
    // disk at the card's root is never unmounted, let alone formatted.
    if (!IsTheDetectedCard(card))
        return FORMAT_ERROR_NOT_THE_CARD;
    std::string error;
    if (!card.Unmount(error)) {
        Log(("UDisksUnmount..Error " + error).c_str());
        return FORMAT_ERROR_UNMOUNT;
    }
    const int status = FormatUnmounted(card, byService);
    // Mounted again whatever happened: the new file system, or the old one
    // that a refused or failed format did not reach.
    auto root = card.Mount(error);
    if (!root) {
        Log(("UDisksMount..Error " + error).c_str());
        m_bLeftUnmounted = true;
        return status != 0 ? status : FORMAT_ERROR_REMOUNT;
    }
    m_bLeftUnmounted = false;
    m_strNewRoot = *root;
    return status;
}

int CVolumeFormatter::FormatUnmounted(UDisksCard& card, bool byService)
{
    // Right before the format too: the unmount may have let another disk in.
    if (!IsTheDetectedCard(card))
        return FORMAT_ERROR_NOT_THE_CARD;
    if (!byService) {
        Log(("FormatHelper..Device " + card.Device()).c_str());
        return RunHelper({"--device", card.Device()});
    }
    std::string error;
    if (card.Format(error))
        return 0;
    Log(("UDisksFormat..Error " + error).c_str());
    return FORMAT_PROGRAM_FAILED;
}

bool CVolumeFormatter::HasTableGeometry(UDisksCard& card, unsigned clusterSize) const
{
    // vfat gives its cluster size as the file system's block size.
    struct statvfs info {};
    const bool geometry = ::statvfs(m_strNewRoot.c_str(), &info) == 0 && info.f_bsize == clusterSize &&
                          card.FileSystemVersion() == "FAT32";
    if (!geometry)
        Log(("FormatThroughUDisks..Mismatch " + std::to_string(info.f_bsize)).c_str());
    return geometry;
}

int CVolumeFormatter::FlushMedium(const std::string& root) const
{
    return RunHelper({"--flush", root});
}

int CVolumeFormatter::RunHelper(const std::vector<std::string>& arguments) const
{
    const bool elevate = ::geteuid() != 0;
    std::vector<std::string> argv{m_strHelperProgram};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (elevate)
        argv.insert(argv.begin(), m_strElevationProgram);
    std::string output;
    const ProcessResult helper = RunProcess(argv, &output);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            Log(line.c_str());
    }
    if (!helper.started || helper.signal != 0) {
        Log("FormatHelper..Error");
        return FORMAT_ERROR_NO_HELPER;
    }
    if (elevate && (helper.exitCode == kElevationNotAuthorized || helper.exitCode == kElevationDismissed)) {
        Log("Authorization..Error");
        return FORMAT_ERROR_NOT_AUTHORIZED;
    }
    const int status = FormatStatusOfExit(helper.exitCode);
    if (status == FORMAT_ERROR_NO_HELPER)
        Log("FormatHelper..Error");
    return status;
}
