/*
 * Classifies mounted volumes by drive type and reports their write protection and size, using the
 * mount table and sysfs. A root is matched to a mount entry, the entry to a block device (by
 * number, or through its source node for FUSE and anonymous numbers), and the device to its whole
 * disk, whose attributes help decide the answer. The object holds just the two paths and caches
 * nothing, so successive calls may see different mounts.
 */
#include "blockdev/DriveSource.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Names are compared whole, so "nfs" does not cover "nfs4" and each spelling needs its own entry.
constexpr std::array kRemoteTypes{
    std::string_view("nfs"),       std::string_view("nfs4"),       std::string_view("cifs"),
    std::string_view("smb3"),      std::string_view("smbfs"),      std::string_view("ncpfs"),
    std::string_view("9p"),        std::string_view("afs"),        std::string_view("ceph"),
    std::string_view("glusterfs"), std::string_view("fuse.sshfs"), std::string_view("sshfs"),
    std::string_view("davfs"),     std::string_view("fuse.davfs2")};
constexpr std::array kRamTypes{std::string_view("tmpfs"), std::string_view("ramfs")};
constexpr std::array kOpticalTypes{std::string_view("iso9660"), std::string_view("udf")};
// Built-in card slots. A USB disk counts only by its removable flag: card
// readers and sticks set it, hard disks and SSD enclosures do not.
constexpr std::string_view kMemoryStickBus = "memstick";
constexpr std::string_view kMmcBus = "mmc";
// The sysfs type of an mmc device that is a card in a slot (SD, SDHC, SDXC);
// soldered eMMC says "MMC", SDIO functions "SDIO".
constexpr std::string_view kSdCardType = "SD";

template <typename List>
bool Contains(const List& list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A lone "/" is kept, or the root file system would end up with an empty name.
std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// An empty target stays empty, which Roots() then skips, and "/" is not doubled.
std::string AsRoot(const std::string& target)
{
    return target.empty() || target.back() == '/' ? target : target + "/";
}

// The canonical path of a block device node under /dev that name leads to,
// with its device number; empty when name leads to nothing of the kind.
std::string BlockNodeAt(const std::string& name, dev_t& number)
{
    std::error_code error;
    // A source such as "tmpfs" gives an empty path and fails the /dev/ test below. Links are
    // resolved before that test, so a name under /dev that leads elsewhere is refused too.
    const fs::path node = name.starts_with('/') ? fs::canonical(name, error) : fs::path();
    struct stat info {};
    if (error || !node.string().starts_with("/dev/") || ::stat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    number = info.st_rdev;
    return node.string();
}

// The bus of the first device above the disk in sysfs that sits on one, with
// that device's folder.
std::pair<std::string, fs::path> BusAbove(const fs::path& disk, const fs::path& sysfsRoot)
{
    std::error_code error;
    // For .../mmc0:0001/block/mmcblk0, the disk's own "subsystem" link ends in class/block and is
    // passed over, the "block" folder has no such link, and mmc0:0001 links to bus/mmc, which
    // gives "mmc".
    for (fs::path dir = disk; !dir.empty() && dir != sysfsRoot && dir != dir.root_path(); dir = dir.parent_path()) {
        const fs::path subsystem = fs::read_symlink(dir / "subsystem", error);
        if (!error && subsystem.parent_path().filename() == "bus")
            return {subsystem.filename().string(), dir};
    }
    return {};
}

} // namespace

// The slash must go because BusAbove ends its climb by comparing paths, and "/sys/" is not equal
// to "/sys".
CDriveSource::CDriveSource(std::string mountTable, std::string sysfsRoot)
    : m_mountTable(std::move(mountTable)), m_sysfsRoot(WithoutTrailingSlash(std::move(sysfsRoot)))
{
}

// Gives the first line without trailing blanks, so callers can compare with "1" directly. A
// missing file and an empty one both give an empty string.
std::string CDriveSource::ReadAttribute(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    if (!file || !std::getline(file, line))
        return {};
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
        line.pop_back();
    return line;
}

std::vector<MountEntry> CDriveSource::ReadTable() const
{
    std::vector<MountEntry> entries;
    ReadMountTable(m_mountTable, entries);
    return entries;
}

std::vector<std::string> CDriveSource::Roots() const
{
    std::vector<std::string> roots;
    for (const auto& entry : ReadTable()) {
        std::string root = AsRoot(entry.target);
        // Mounts stacked on one directory share a target and are listed once.
        if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    return roots;
}

std::vector<std::string> CDriveSource::RemovableRoots() const
{
    std::vector<std::string> removable;
    for (const auto& root : Roots()) {
        // DriveType reads the table again, so a mount that went away since Roots() is simply left
        // out.
        if (DriveType(root) == DRIVE_REMOVABLE)
            removable.push_back(root);
    }
    return removable;
}

std::optional<MountEntry> CDriveSource::FindMount(const std::string& root) const
{
    return FindMountIn(ReadTable(), root);
}

// The last match wins, since a later mount on the same directory hides the earlier one.
std::optional<MountEntry> CDriveSource::FindMountIn(const std::vector<MountEntry>& table, const std::string& root)
{
    const std::string target = WithoutTrailingSlash(root);
    std::optional<MountEntry> found;
    for (const auto& entry : table) {
        if (WithoutTrailingSlash(entry.target) == target)
            found = entry;
    }
    return found;
}

// The dot in "fuse." matters: it keeps out "fusectl", the control file system, which is no FUSE
// mount.
bool CDriveSource::IsFuseMount(const MountEntry& mount)
{
    return mount.fsType == "fuse" || mount.fsType == "fuseblk" || mount.fsType.starts_with("fuse.");
}

std::string CDriveSource::DeviceNodeOf(const MountEntry& mount)
{
    dev_t number = 0;
    // The source of a FUSE mount is text supplied by whoever mounted it, so it is used only when
    // the mount belongs to user 0.
    if (IsFuseMount(mount))
        return HasMountOption(mount.fsOptions, "user_id=0") ? BlockNodeAt(mount.source, number) : std::string();
    if (mount.major == 0)
        return BlockNodeAt(mount.source, number); // an anonymous number (btrfs): the source names the device
    const dev_t device = ::makedev(mount.major, mount.minor);
    // The table's own name is tried first, then the link by number, such as /dev/block/8:1. Either
    // must lead to a node with the mount's device number, so a stale or reused name is not
    // returned.
    for (const std::string& name :
         {mount.source, "/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor)}) {
        std::string node = BlockNodeAt(name, number);
        if (!node.empty() && number == device)
            return node;
    }
    return {};
}

std::optional<BlockDevice> CDriveSource::BlockDeviceByNumber(unsigned major, unsigned minor) const
{
    std::error_code error;
    fs::path link = m_sysfsRoot + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    fs::path device = fs::canonical(link, error);
    if (error)
        return std::nullopt;
    BlockDevice block;
    block.major = major;
    block.minor = minor;
    block.sysfsPath = device.string();
    // A partition's folder lies inside its disk's: .../mmcblk0/mmcblk0p1 holds a "partition" file,
    // so the disk is its parent, mmcblk0. An unpartitioned disk is its own disk, and both paths
    // are equal.
    block.isPartition = fs::exists(device / "partition", error);
    fs::path disk = block.isPartition ? device.parent_path() : device;
    block.diskSysfsPath = disk.string();
    block.diskName = disk.filename().string();
    return block;
}

std::optional<BlockDevice> CDriveSource::BlockDeviceOf(const MountEntry& mount) const
{
    // With a real number sysfs is enough, and no node in /dev is needed.
    if (!IsFuseMount(mount) && mount.major != 0)
        return BlockDeviceByNumber(mount.major, mount.minor);
    struct stat info {};
    const std::string node = DeviceNodeOf(mount);
    if (node.empty() || ::stat(node.c_str(), &info) != 0)
        return std::nullopt; // anonymous device numbers belong to no block device
    return BlockDeviceByNumber(::major(info.st_rdev), ::minor(info.st_rdev));
}

bool CDriveSource::IsRemovableDisk(const BlockDevice& device) const
{
    // The flag is read from the disk because partitions have none.
    if (ReadAttribute(device.diskSysfsPath + "/removable") == "1")
        return true;
    const auto [bus, busDevice] = BusAbove(device.diskSysfsPath, m_sysfsRoot);
    return bus == kMemoryStickBus || (bus == kMmcBus && ReadAttribute((busDevice / "type").string()) == kSdCardType);
}

UINT CDriveSource::BlockDriveType(const BlockDevice& device, const MountEntry& mount) const
{
    const std::string& name = device.diskName;
    // The file system type outranks the disk here: a USB stick holding an iso9660 image counts as
    // DRIVE_CDROM, not DRIVE_REMOVABLE.
    if (name.starts_with("sr") || Contains(kOpticalTypes, mount.fsType))
        return DRIVE_CDROM;
    if (name.starts_with("zram") || name.starts_with("ram"))
        return DRIVE_RAMDISK;
    return IsRemovableDisk(device) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

UINT CDriveSource::DriveType(const std::string& root) const
{
    auto mount = FindMount(root);
    if (!mount)
        return DRIVE_NO_ROOT_DIR;
    // The file system type decides only when no block device was found. Types in neither list,
    // such as proc, give the same answer as a root that is not mounted.
    if (auto device = BlockDeviceOf(*mount))
        return BlockDriveType(*device, *mount);
    if (Contains(kRemoteTypes, mount->fsType))
        return DRIVE_REMOTE;
    if (Contains(kRamTypes, mount->fsType))
        return DRIVE_RAMDISK;
    return DRIVE_NO_ROOT_DIR;
}

bool CDriveSource::QueryVolume(const std::string& root) const
{
    // statvfs also succeeds on a plain directory, answering for the file system around it, so the
    // mount is checked first.
    if (!FindMount(root))
        return false;
    struct statvfs info {};
    return ::statvfs(root.c_str(), &info) == 0;
}

// An empty result means that no protection was found, which includes a root that is not mounted or
// has no block device.
std::string CDriveSource::WriteProtection(const std::string& root) const
{
    auto mount = FindMount(root);
    if (!mount)
        return {};
    // The mount's own flag, or its file system's (a superblock mounted read-only).
    if (HasMountOption(mount->vfsOptions, "ro") || HasMountOption(mount->fsOptions, "ro"))
        return "read-only mount";
    auto device = BlockDeviceOf(*mount);
    if (!device)
        return {};
    if (ReadAttribute(device->sysfsPath + "/ro") == "1")
        return "read-only device " + fs::path(device->sysfsPath).filename().string();
    // A partition and its disk each have an "ro" flag, so the disk is asked as well.
    if (ReadAttribute(device->diskSysfsPath + "/ro") == "1")
        return "read-only device " + device->diskName;
    return {};
}

std::uint64_t CDriveSource::BlockDeviceBytes(const std::string& root) const
{
    auto mount = FindMount(root);
    auto device = mount ? BlockDeviceOf(*mount) : std::nullopt;
    if (!device)
        return 0;
    // sysfs counts in 512-byte units whatever the disk's real sector size: a "size" of 2097152 is
    // 1 GiB. A missing attribute reads as empty, which strtoull turns into 0.
    constexpr std::uint64_t kSysfsSectorBytes = 512;
    return std::strtoull(ReadAttribute(device->sysfsPath + "/size").c_str(), nullptr, 10) * kSysfsSectorBytes;
}

std::uint64_t CDriveSource::VolumeBytes(const std::string& root) const
{
    struct statvfs info {};
    // f_blocks counts units of f_frsize, not f_bsize. If the file system reports no blocks, the
    // size of the device stands in, and that is 0 without a device.
    if (FindMount(root) && ::statvfs(root.c_str(), &info) == 0 && info.f_blocks > 0)
        return static_cast<std::uint64_t>(info.f_blocks) * info.f_frsize;
    return BlockDeviceBytes(root);
}
