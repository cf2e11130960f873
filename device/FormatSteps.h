#pragma once
// The part of a format that needs root: the checks that keep every disk but a
// card safe, the unmount, mkfs.fat, and the mount again with the options the
// card had; and, past the same checks, the flush of a card's block device for
// a user who may not open its node. fenrow-format runs it; CVolumeFormatter
// runs fenrow-format.
//
// Log lines of the steps (their names are those that readers of Log.txt
// already know from earlier versions):
//   "QueryVolumeInfo..Error"      the root is not a mount point
//   "pEnumerator->Next..OK"       the root is a mounted volume: its pass begins
//   "BlockDevice..Error"          its source is not a block device under /dev
//   "Removable..Error"            the disk is not a removable one
//   "SystemDisk..Error"           the disk holds a system mount or active swap
//   "Unmount..Error"              the volume could not be unmounted
//   "DeviceBusy..Error"           the old FUSE driver still holds the device
//   "pService->ExecMethod..Error" mkfs.fat could not be started
//   "Remount..Error"              the new volume could not be mounted again
//   "pEnumerator->Next..Error"    the pass ended after mkfs.fat ran
//   "FlushDevice..Error <device>" the card's device could not be flushed
// A successful format thus logs "pEnumerator->Next..OK" and then
// "pEnumerator->Next..Error". A refusal unmounts and writes nothing.
#include "device/DriveSource.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A format's status besides 0 (formatted) and mkfs.fat's exit status (1 or
// more; 128 + signal when it was killed).
inline constexpr int FORMAT_ERROR_NO_VOLUME = -1; // no mount at the root
inline constexpr int FORMAT_ERROR_NOT_BLOCK_DEVICE = -2;
inline constexpr int FORMAT_ERROR_NOT_REMOVABLE = -3;
inline constexpr int FORMAT_ERROR_SYSTEM_DISK = -4;
inline constexpr int FORMAT_ERROR_UNMOUNT = -5;
inline constexpr int FORMAT_ERROR_DEVICE_BUSY = -6;
inline constexpr int FORMAT_ERROR_NO_PROGRAM = -7; // mkfs.fat could not be started
inline constexpr int FORMAT_ERROR_REMOUNT = -8;
// FlushMedium's status when the checks passed but the device's flush failed.
inline constexpr int FLUSH_MEDIUM_FAILED = 1;

// Cluster size in bytes for a disk of that size.
UINT ClusterSizeForDiskMB(std::uint64_t diskSizeMB);
// Size in MiB of the disk that holds the device (sysfs counts 512-byte units).
std::uint64_t DiskSizeMB(const BlockDevice& device);

class CFormatSteps {
public:
    using LogFunction = std::function<void(const char*)>;

    CFormatSteps(CDriveSource source, LogFunction log);

    // Formats the volume mounted at root (matched against the mount table as
    // written: no link is followed). 0, mkfs.fat's exit status, or a FORMAT_ERROR_*.
    int Format(const std::string& root);
    // Writes out the cache of the block device under the card mounted at
    // root and forgets its pages, so that the next reads come from the
    // medium: what a FUSE driver wrote through that cache is on the card
    // then. The same checks as Format. 0, FLUSH_MEDIUM_FAILED or a FORMAT_ERROR_*.
    int FlushMedium(const std::string& root);

    std::string m_strFormatProgram = "mkfs.fat";
    std::string m_strFuseProgram = "fusefat";
    std::string m_strSwapTable = "/proc/swaps";

private:
    struct Volume {
        MountEntry mount;
        std::string devicePath; // canonical device node
        BlockDevice device;
        std::vector<std::string> driverOptions; // the FUSE driver's -o options
    };

    // The mount at root, with "QueryVolumeInfo..Error" when there is none.
    std::optional<MountEntry> FindVolume(const std::string& root) const;
    int CheckVolume(const MountEntry& mount, const std::string& root, Volume& volume) const;
    bool HoldsSystemMount(const BlockDevice& device) const;
    bool HoldsActiveSwap(const BlockDevice& device) const;
    // Both through the folder that holds the mount point (see OpenMountParent).
    int Unmount(const Volume& volume, int parentFd) const;
    // Mounts the volume again at its old place, with its log line on failure.
    bool Remount(const Volume& volume, int placeFd) const;
    bool MountFuse(const Volume& volume, int placeFd) const;
    void Log(const std::string& text) const;

    CDriveSource m_source;
    LogFunction m_log;
};
