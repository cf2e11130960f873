#include "device/VolumeFormatter.h"

#include "blockdev/FatGeometry.h"
#include "device/RootOwnedPath.h"
#include "device/UDisksCard.h"
#include "platform/Process.h"
#include "platform/ProgramFolder.h"

#include <cerrno>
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
    // Where this executable really is: the kernel's path, links resolved.
    std::string folder;
    if (!GetExecutableFolder(folder) || folder.empty())
        return FENROW_INSTALLED_FORMAT_HELPER;
    return HelperProgramFor(folder);
}

std::string CVolumeFormatter::HelperProgramFor(const std::string& executableFolder)
{
    // Only a program of the build tree runs the build tree's helper; the tree
    // is known by its path as resolved when it was configured, so that a link
    // made at that path since (a build folder under /tmp is anyone's to make)
    // never turns an installed program into one of the tree.
    if (executableFolder.starts_with(FENROW_BUILD_TREE "/"))
        return FENROW_BUILT_FORMAT_HELPER;
    // Installed: the helper installed with it, at the path the polkit action names.
    if (executableFolder == FENROW_INSTALLED_PROGRAM_FOLDER)
        return FENROW_INSTALLED_FORMAT_HELPER;
    // A copy elsewhere (the demo's, or one installed under another prefix):
    // the helper beside it. Whichever it is, it must be root's alone (RunHelper).
    return executableFolder + kHelperName;
}

std::string CVolumeFormatter::BuildTree()
{
    return FENROW_BUILD_TREE;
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

std::optional<CardDisk> CVolumeFormatter::DetectedCardDisk() const
{
    if (!m_detectedCard)
        return std::nullopt;
    return CardDisk{::major(m_detectedCard->number), ::minor(m_detectedCard->number), m_detectedCard->diskSequence};
}

int CVolumeFormatter::FormatThroughHelper(const std::string& root)
{
    const CDriveSource& source = m_driveSource;
    // Minutes may have passed since the detection (the downloads): the helper
    // formats only the card detected, and is not even run for another disk at
    // its root, or one this program cannot tell. (Where nothing is mounted the
    // helper says so itself.)
    const auto expected = DetectedCardDisk();
    const auto now = CardIdentity::OfRoot(source, root);
    std::string why;
    if (!expected)
        why = "no block device was detected behind it";
    else if (now)
        why = m_detectedCard->Difference(*now);
    else if (source.FindMount(root))
        why = "no block device known behind the mount";
    if (!why.empty()) {
        Log(("NotTheCard..Error " + root + ": " + why).c_str());
        return FORMAT_ERROR_NOT_THE_CARD;
    }
    const bool wasMounted = source.FindMount(root).has_value();
    const int status = RunHelper({"--card", CardArgument(*expected), root});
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
    // A helper that may not be run is known before the card is unmounted.
    if (!byService)
        if (int status = TrustHelper(); status != 0)
            return status;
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
        const auto expected = DetectedCardDisk();
        if (!expected) {
            Log(("NotTheCard..Error " + card.Device() + ": no block device was detected behind it").c_str());
            return FORMAT_ERROR_NOT_THE_CARD;
        }
        Log(("FormatHelper..Device " + card.Device()).c_str());
        return RunHelper({"--card", CardArgument(*expected), "--device", card.Device()});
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

int CVolumeFormatter::TrustHelper(std::string* resolved) const
{
    // Not there at all: a helper that cannot be run, as one that cannot start.
    if (::access(m_strHelperProgram.c_str(), F_OK) != 0 && errno == ENOENT) {
        Log("FormatHelper..Error");
        return FORMAT_ERROR_NO_HELPER;
    }
    const RootOwnedPath helper = RootOwnedPath::Check(m_strHelperProgram);
    if (helper.why.empty()) {
        if (resolved != nullptr)
            *resolved = helper.resolved;
        return 0;
    }
    Log(("FormatHelper..Unsafe " + m_strHelperProgram + ": " + helper.why).c_str());
    return FORMAT_ERROR_UNSAFE_HELPER;
}

int CVolumeFormatter::RunHelper(const std::vector<std::string>& arguments) const
{
    // Root runs what the file holds: nobody else may be able to change it.
    std::string helper;
    if (int status = TrustHelper(&helper); status != 0)
        return status;
    const bool elevate = ::geteuid() != 0;
    std::vector<std::string> argv{helper};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (elevate)
        argv.insert(argv.begin(), m_strElevationProgram);
    std::string output;
    const ProcessResult ended = RunProcess(argv, &output);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty())
            Log(line.c_str());
    }
    if (!ended.started || ended.signal != 0) {
        Log("FormatHelper..Error");
        return FORMAT_ERROR_NO_HELPER;
    }
    if (elevate && (ended.exitCode == kElevationNotAuthorized || ended.exitCode == kElevationDismissed)) {
        Log("Authorization..Error");
        return FORMAT_ERROR_NOT_AUTHORIZED;
    }
    const int status = FormatStatusOfExit(ended.exitCode);
    if (status == FORMAT_ERROR_NO_HELPER)
        Log("FormatHelper..Error");
    return status;
}
