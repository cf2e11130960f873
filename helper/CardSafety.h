#pragma once
// The proof that one block device is a memory card that root may format,
// made on one view of the machine: the device node opened once, the device
// number that open node has, sysfs for that number, and one read of the
// mount table (the snapshot the caller passes). Nothing here looks a name up
// again once the node is open: the caller formats through that open node
// (mkfs.fat gets it as a passed descriptor), so that a mount, a link or a node
// swapped meanwhile cannot send the format to another device.
//
// A device is a card safe to format when
//  - its node is a block device under /dev: the path canonical, the node
//    opened O_PATH, every folder on the way root's and writable by no one
//    else (so that the path still names the node when the card is mounted
//    again by it);
//  - it is no stacked device (a dm or md device has slaves/: no card is one);
//  - its disk is a removable one (CDriveSource::IsRemovableDisk);
//  - no system mount point of the snapshot (/, /boot, /boot/efi, /usr, /var,
//    /home) and no active swap lies on a device on the card's disk: the disk,
//    its partitions and, transitively, every device stacked on them (sysfs
//    holders/: dm-crypt, LVM, md above the disk).
// The disk is the one the checks were made on for as long as the caller
// works on it: the node is held open from the proof on (an open disk's
// device number is not handed to another disk), and its disk sequence number
// (DiskSequence.h), read from that open, must be what sysfs shows for the
// disk checked and what every later open of the node gives (StillTheDisk).
//
// A device formatted without a mount of its own (fenrow-format --device) must
// besides be unused: no mount of the snapshot stands on it or on a partition
// of it, no device is stacked on it, and the kernel grants an exclusive open
// (refused while it is mounted or claimed by another opener). The processes
// that hold it open are the caller's to wait for (see DeviceHolders.h).
#include "blockdev/DriveSource.h"
#include "platform/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

enum class CardVerdict { Safe, NotBlockDevice, NotRemovable, SystemDisk, InUse, DiskChanged };

// A device node opened for the proof.
struct CardNode {
    FileDescriptor node; // O_PATH on the node: what is formatted and flushed
    FileDescriptor held; // the device itself, open (read only) until the work is done
    std::string path;    // its canonical path under /dev
    dev_t number = 0;    // the open node's device number
    BlockDevice device;  // what sysfs shows for that number
    // The held disk's sequence number; none where the kernel gives none.
    std::optional<std::uint64_t> diskSequence;
};

class CCardSafety {
public:
    CCardSafety(CDriveSource source, std::string swapTable);

    // Opens the node that path (absolute) leads to: Safe, or NotBlockDevice.
    CardVerdict Open(const std::string& path, CardNode& card) const;
    // Safe, NotRemovable, SystemDisk or DiskChanged (sysfs shows another disk).
    CardVerdict Prove(const CardNode& card, const std::vector<MountEntry>& snapshot) const;
    // Whether a mount of the snapshot stands on the device or on a device
    // within it (its partitions, what is stacked on it).
    bool IsMounted(const CardNode& card, const std::vector<MountEntry>& snapshot) const;
    // Whether the kernel refuses an exclusive open (or it reaches another
    // disk than the proven one), or a device is stacked on it or on a
    // partition of it. The exclusive open is closed again at once,
    // so that mkfs.fat can make its own.
    bool IsClaimed(const CardNode& card) const;

    // The device itself, its partitions and, transitively, every device
    // stacked on them, as sysfs folders and as device numbers.
    // Whether an open of the card's device (fd) reached the disk that was
    // proven: its disk sequence number is the one read at the proof (where
    // the kernel gives none, only that fd is open).
    static bool IsTheDisk(const CardNode& card, int fd);
    // The same for a fresh open of the proven node.
    static bool StillTheDisk(const CardNode& card);

    static std::vector<std::string> DevicesWithin(const std::string& sysfsPath);
    static std::vector<dev_t> NumbersWithin(const std::string& sysfsPath);

private:
    bool HoldsSystemMount(const std::vector<dev_t>& onDisk, const std::vector<MountEntry>& snapshot) const;
    bool HoldsActiveSwap(const std::vector<dev_t>& onDisk) const;

    CDriveSource m_source;
    std::string m_swapTable;
};
