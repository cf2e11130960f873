#include "helper/CardSafety.h"

#include "blockdev/DiskSequence.h"
#include "helper/DeviceHolders.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace {

constexpr std::array kSystemMounts{std::string_view("/"),    std::string_view("/boot"), std::string_view("/boot/efi"),
                                   std::string_view("/usr"), std::string_view("/var"),  std::string_view("/home")};

bool Contains(const std::vector<dev_t>& numbers, dev_t number)
{
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
}

// Only root can change what the path names: every folder from the node up to
// /dev is root's and writable by no one else (/dev/shm is not).
bool OnlyRootRenames(const fs::path& node)
{
    for (fs::path dir = node.parent_path();; dir = dir.parent_path()) {
        struct stat info {};
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return false;
        if (dir == "/dev")
            return true;
    }
}

// The device folder and the folders of its partitions (a whole disk's).
std::vector<std::string> PartsOf(const std::string& sysfsPath)
{
    std::vector<std::string> parts{sysfsPath};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(sysfsPath, error)) {
        std::error_code missing;
        if (entry.is_directory(missing) && fs::exists(entry.path() / "partition", missing))
            parts.push_back(entry.path().string());
    }
    return parts;
}

// "MAJOR:MINOR" of a sysfs device folder.
bool ReadDeviceNumber(const std::string& sysfsPath, dev_t& number)
{
    const std::string text = CDriveSource::ReadAttribute(sysfsPath + "/dev");
    unsigned major = 0, minor = 0;
    char colon = 0;
    std::istringstream fields(text);
    if (!(fields >> major >> colon >> minor) || colon != ':')
        return false;
    number = ::makedev(major, minor);
    return true;
}

// The block device a mount stands on, under the drive source's trust rule;
// 0 when none.
dev_t MountedDevice(const MountEntry& mount)
{
    if (!CDriveSource::IsFuseMount(mount) && mount.major != 0)
        return ::makedev(mount.major, mount.minor);
    const std::string node = CDriveSource::DeviceNodeOf(mount);
    struct stat info {};
    return !node.empty() && ::stat(node.c_str(), &info) == 0 ? info.st_rdev : 0;
}

// Every device a system mount might stand on: its superblock's number and
// its source's node, whoever made it (more refusals, never fewer).
std::vector<dev_t> DevicesOfSystemMount(const MountEntry& mount)
{
    std::vector<dev_t> numbers;
    if (mount.major != 0)
        numbers.push_back(::makedev(mount.major, mount.minor));
    struct stat info {};
    if (mount.source.starts_with('/') && ::stat(mount.source.c_str(), &info) == 0 && S_ISBLK(info.st_mode))
        numbers.push_back(info.st_rdev);
    return numbers;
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

} // namespace

CCardSafety::CCardSafety(CDriveSource source, std::string swapTable)
    : m_source(std::move(source)), m_swapTable(std::move(swapTable))
{
}

CardVerdict CCardSafety::Open(const std::string& path, CardNode& card) const
{
    std::error_code error;
    const fs::path node = path.starts_with('/') ? fs::canonical(path, error) : fs::path();
    // The path becomes a FUSE option when the card is mounted again: a comma
    // there would start another option.
    if (error || !node.string().starts_with("/dev/") || node.string().find(',') != std::string::npos ||
        !OnlyRootRenames(node))
        return CardVerdict::NotBlockDevice;
    FileDescriptor opened(::open(node.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!opened.IsOpen() || ::fstat(opened.Get(), &info) != 0 || !S_ISBLK(info.st_mode))
        return CardVerdict::NotBlockDevice;
    // Held open from here on: the disk's number stays its own while open.
    // O_NONBLOCK: a card reader without its card still opens (and is
    // refused below by what sysfs says of it).
    FileDescriptor held(::open(FileDescriptor::PathOf(opened.Get()).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat heldInfo {};
    if (!held.IsOpen() || ::fstat(held.Get(), &heldInfo) != 0 || heldInfo.st_rdev != info.st_rdev)
        return CardVerdict::NotBlockDevice;
    auto device = m_source.BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
    if (!device)
        return CardVerdict::NotBlockDevice;
    card.diskSequence = DiskSequenceOf(held.Get());
    card.held = std::move(held);
    card.node = std::move(opened);
    card.path = node.string();
    card.number = info.st_rdev;
    card.device = *device;
    return CardVerdict::Safe;
}

CardVerdict CCardSafety::Prove(const CardNode& card, const std::vector<MountEntry>& snapshot) const
{
    // What sysfs says below is about the disk held open, or nothing is.
    const auto shown = SysfsDiskSequence(card.device.diskSysfsPath);
    if (card.diskSequence && shown && *shown != *card.diskSequence)
        return CardVerdict::DiskChanged;
    if (!SysfsSlaves(card.device.sysfsPath).empty() || !SysfsSlaves(card.device.diskSysfsPath).empty())
        return CardVerdict::NotRemovable;
    if (!m_source.IsRemovableDisk(card.device))
        return CardVerdict::NotRemovable;
    std::vector<dev_t> onDisk = NumbersWithin(card.device.diskSysfsPath);
    onDisk.push_back(card.number); // whatever sysfs says
    if (HoldsSystemMount(onDisk, snapshot) || HoldsActiveSwap(onDisk))
        return CardVerdict::SystemDisk;
    return CardVerdict::Safe;
}

bool CCardSafety::IsMounted(const CardNode& card, const std::vector<MountEntry>& snapshot) const
{
    std::vector<dev_t> within = NumbersWithin(card.device.sysfsPath);
    within.push_back(card.number);
    return std::any_of(snapshot.begin(), snapshot.end(),
                       [&within](const MountEntry& mount) { return Contains(within, MountedDevice(mount)); });
}

bool CCardSafety::IsClaimed(const CardNode& card) const
{
    {
        const FileDescriptor exclusive(::open(card.node.Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
        if (!exclusive.IsOpen() || !IsTheDisk(card, exclusive.Get()))
            return true;
    }
    const auto parts = PartsOf(card.device.sysfsPath);
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return !SysfsHolders(part).empty(); });
}

bool CCardSafety::IsTheDisk(const CardNode& card, int fd)
{
    if (fd < 0)
        return false;
    return !card.diskSequence || DiskSequenceOf(fd) == card.diskSequence;
}

bool CCardSafety::StillTheDisk(const CardNode& card)
{
    const FileDescriptor reopened(::open(card.node.Path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return IsTheDisk(card, reopened.Get());
}

std::vector<std::string> CCardSafety::DevicesWithin(const std::string& sysfsPath)
{
    return WithStackedDevices(PartsOf(sysfsPath));
}

std::vector<dev_t> CCardSafety::NumbersWithin(const std::string& sysfsPath)
{
    std::vector<dev_t> numbers;
    for (const auto& device : DevicesWithin(sysfsPath)) {
        dev_t number = 0;
        if (ReadDeviceNumber(device, number))
            numbers.push_back(number);
    }
    return numbers;
}

bool CCardSafety::HoldsSystemMount(const std::vector<dev_t>& onDisk, const std::vector<MountEntry>& snapshot) const
{
    for (const auto& entry : snapshot) {
        const std::string target = entry.target.empty() ? "/" : entry.target;
        if (std::find(kSystemMounts.begin(), kSystemMounts.end(), target) == kSystemMounts.end())
            continue;
        for (dev_t number : DevicesOfSystemMount(entry)) {
            if (Contains(onDisk, number))
                return true;
        }
    }
    return false;
}

bool CCardSafety::HoldsActiveSwap(const std::vector<dev_t>& onDisk) const
{
    std::ifstream swaps(m_swapTable);
    std::string line;
    std::getline(swaps, line); // the heading
    while (std::getline(swaps, line)) {
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        struct stat info {};
        if (name.empty() || ::stat(DecodeOctalEscapes(name).c_str(), &info) != 0)
            continue;
        // A swap partition is its device; a swap file lies on its file system's.
        if (Contains(onDisk, S_ISBLK(info.st_mode) ? info.st_rdev : info.st_dev))
            return true;
    }
    return false;
}
