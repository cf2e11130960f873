#pragma once
// The machine's drives: the mount points of the mount table (in file order) as
// roots ending with '/', each with a drive type decided from the mount's file
// system and, for block devices, the disk behind it in sysfs.
#include "platform/MountTable.h"
#include "platform/Types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// A block device as sysfs shows it.
struct BlockDevice {
    unsigned major = 0;
    unsigned minor = 0;
    std::string sysfsPath;     // the device's own folder (a partition's or a whole disk's)
    std::string diskSysfsPath; // the folder of the disk that holds it
    std::string diskName;      // "sdb", "mmcblk0", "loop0", ...
    bool isPartition = false;
};

class CDriveSource {
public:
    static constexpr const char* kDefaultMountTable = "/proc/self/mountinfo";
    static constexpr const char* kDefaultSysfsRoot = "/sys";

    explicit CDriveSource(std::string mountTable = kDefaultMountTable, std::string sysfsRoot = kDefaultSysfsRoot);

    const std::string& MountTablePath() const { return m_mountTable; }
    const std::string& SysfsRoot() const { return m_sysfsRoot; }

    std::vector<MountEntry> ReadTable() const;
    // Every mount point once, in table order, ending with '/'.
    std::vector<std::string> Roots() const;
    // The roots whose drive type is removable, in table order.
    std::vector<std::string> RemovableRoots() const;
    // The mount visible at the root (the last one of that mount point).
    std::optional<MountEntry> FindMount(const std::string& root) const;
    // The same in a table read before: the root is matched as written, no
    // link is followed.
    static std::optional<MountEntry> FindMountIn(const std::vector<MountEntry>& table, const std::string& root);
    // The block device behind a mount, when sysfs knows it: a kernel file
    // system's device number, or the node that DeviceNodeOf trusts.
    std::optional<BlockDevice> BlockDeviceOf(const MountEntry& mount) const;
    std::optional<BlockDevice> BlockDeviceByNumber(unsigned major, unsigned minor) const;
    // The device node a mount stands on, as a canonical path under /dev;
    // empty when there is none to trust. Any user may mount a FUSE file system
    // and name any path as its source (fsname=): a FUSE mount stands on a
    // device only when root made it (user_id=0) and its source is a block
    // device node. A kernel file system stands on the device of its
    // superblock's number; its source (or /dev/block/MAJOR:MINOR) must be
    // that device's node.
    static std::string DeviceNodeOf(const MountEntry& mount);
    static bool IsFuseMount(const MountEntry& mount);
    // A card's disk: sysfs says removable, or the disk sits on a memstick
    // bus, or on an mmc bus as an SD card (the built-in eMMC that a laptop or
    // a board boots from says "MMC"). Other disks are fixed, on USB too.
    bool IsRemovableDisk(const BlockDevice& device) const;
    UINT DriveType(const std::string& root) const;
    // The root is still a mount point and its file system answers.
    bool QueryVolume(const std::string& root) const;
    // Why the volume at root cannot take writes, in ASCII for the log: "read-only
    // mount", or "read-only device NAME" when sysfs marks its partition or
    // disk read-only (an SD card's lock switch does); empty when it can.
    std::string WriteProtection(const std::string& root) const;
    // Bytes of the block device behind the mount at root (sysfs counts in
    // 512-byte sectors, whatever the device's own sector size); 0 without one.
    std::uint64_t BlockDeviceBytes(const std::string& root) const;
    // The volume's size as its file system reports it, else (FUSE drivers
    // report none) the size of its block device; 0 when neither is known.
    std::uint64_t VolumeBytes(const std::string& root) const;

    // Reads a small sysfs attribute (first line, trimmed); empty when missing.
    static std::string ReadAttribute(const std::string& path);

private:
    UINT BlockDriveType(const BlockDevice& device, const MountEntry& mount) const;

    std::string m_mountTable;
    std::string m_sysfsRoot;
};
