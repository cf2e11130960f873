#pragma once
// Quick-formats the volume mounted at a device root as FAT32 with mkfs.fat and
// mounts it again at the same place, so that the root stays valid.
//
// Log lines of the steps (their names are those that readers of Log.txt
// already know from earlier versions):
//   "QueryVolumeInfo..Error"      the root is not a mount point
//   "pEnumerator->Next..OK"       the root is a mounted volume: its pass begins
//   "BlockDevice..Error"          its source is not a block device
//   "Removable..Error"            the disk is not a removable one
//   "SystemDisk..Error"           the disk holds a system mount or active swap
//   "Unmount..Error"              the volume could not be unmounted
//   "DeviceBusy..Error"           the old FUSE driver still holds the device
//   "pService->ExecMethod..Error" mkfs.fat could not be started
//   "Remount..Error"              the new volume could not be mounted again
//   "pEnumerator->Next..Error"    the pass ended after mkfs.fat ran
// A successful format thus logs "pEnumerator->Next..OK" and then
// "pEnumerator->Next..Error". A refusal unmounts and writes nothing.
#include "device/DriveSource.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <string>

// FormatVolume's result besides 0 (success). Also the status it stores for a
// failure that is not mkfs.fat's own: a status of 1 or more is mkfs.fat's exit
// status (128 + signal when it was killed).
inline constexpr int FORMAT_PROGRAM_FAILED = 1;       // mkfs.fat ran and failed
inline constexpr int FORMAT_ERROR_NO_VOLUME = -1;     // no mount at the root
inline constexpr int FORMAT_ERROR_NOT_BLOCK_DEVICE = -2;
inline constexpr int FORMAT_ERROR_NOT_REMOVABLE = -3;
inline constexpr int FORMAT_ERROR_SYSTEM_DISK = -4;
inline constexpr int FORMAT_ERROR_UNMOUNT = -5;
inline constexpr int FORMAT_ERROR_DEVICE_BUSY = -6;
inline constexpr int FORMAT_ERROR_NO_PROGRAM = -7;    // mkfs.fat could not be started
inline constexpr int FORMAT_ERROR_REMOUNT = -8;

class CVolumeFormatter {
public:
    CVolumeFormatter();

    // Formats the volume mounted at root. Returns m_hr: 0 when mkfs.fat
    // succeeded and the volume is mounted again, FORMAT_PROGRAM_FAILED when
    // mkfs.fat failed, else the FORMAT_ERROR_* of the failing step. The status
    // (0, mkfs.fat's exit status or the FORMAT_ERROR_* code) goes to
    // *pnReturnValue when given, so that a failure never reads as success.
    int FormatVolume(const std::string& root, int* pnReturnValue);

    // Cluster size in bytes for the disk that holds m_strVolume.
    UINT GetClusterSize() const;
    // Size in MiB of the disk that holds the volume at root; 0 when unknown.
    static std::uint64_t GetDiskSizeMB(const std::string& root);
    static UINT ClusterSizeForDiskMB(std::uint64_t diskSizeMB);

    int m_hr = 0;
    std::string m_strFormatProgram = "mkfs.fat";
    std::string m_strFuseProgram = "fusefat";
    std::string m_strSwapTable = "/proc/swaps";
    // Where the step lines go (the format task's log); none when empty.
    std::function<void(const char*)> m_log;
    std::string m_strVolume;

private:
    struct Volume {
        MountEntry mount;
        std::string devicePath; // canonical device node
        BlockDevice device;
    };

    int Format(const std::string& root, int& status);
    int CheckVolume(const CDriveSource& source, const std::string& root, Volume& volume) const;
    bool HoldsSystemMount(const CDriveSource& source, const BlockDevice& device) const;
    bool HoldsActiveSwap(const CDriveSource& source, const BlockDevice& device) const;
    int Unmount(const Volume& volume) const;
    bool Mount(const Volume& volume) const;
    // Mount, with its log line on failure.
    bool Remount(const Volume& volume) const;
    void Log(const char* text) const;
    // What a failed program said, one log line per line of its output.
    void LogProgramOutput(const std::string& output) const;
};
