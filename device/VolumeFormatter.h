#pragma once
// Quick-formats the volume mounted at a device root as FAT32 and mounts it
// again at the same place, so that the root stays valid. The work needs root
// and is done by the helper fenrow-format (see FormatSteps.h): run directly
// when this program is root, else through the elevation command (pkexec, whose
// policy lets the user authenticate once per session). The helper's lines go
// to the log as they are; besides them:
//   "FormatHelper..Error"   the helper could not be run, or it was killed
//   "Authorization..Error"  the elevation was refused or cancelled
#include "device/FormatSteps.h"
#include "platform/Types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// FormatVolume's result besides 0 (success) and the FORMAT_ERROR_* codes.
inline constexpr int FORMAT_PROGRAM_FAILED = 1; // mkfs.fat ran and failed
inline constexpr int FORMAT_ERROR_NOT_AUTHORIZED = -9;
inline constexpr int FORMAT_ERROR_NO_HELPER = -10;

// The program that runs the helper as root for a user: FENROW_ELEVATION_COMMAND
// when set (tests point it at a stand-in), else /usr/bin/pkexec.
std::string ElevationProgram();

class CVolumeFormatter {
public:
    CVolumeFormatter();

    // Formats the volume mounted at root. Returns m_hr: 0 when mkfs.fat
    // succeeded and the volume is mounted again, FORMAT_PROGRAM_FAILED when
    // mkfs.fat failed, else the FORMAT_ERROR_* of the failing step. The status
    // (0, mkfs.fat's exit status or the FORMAT_ERROR_* code) goes to
    // *pnReturnValue when given, so that a failure never reads as success.
    int FormatVolume(const std::string& root, int* pnReturnValue);
    // Has the helper write out and drop the cache of the block device under
    // the card at root (see CFormatSteps::FlushMedium): 0, FLUSH_MEDIUM_FAILED,
    // or a FORMAT_ERROR_* (FORMAT_ERROR_NOT_AUTHORIZED among them).
    int FlushMedium(const std::string& root) const;

    // Cluster size in bytes for the disk that holds m_strVolume.
    UINT GetClusterSize() const;
    // Size in MiB of the disk that holds the volume at root; 0 when unknown.
    static std::uint64_t GetDiskSizeMB(const std::string& root);
    static UINT ClusterSizeForDiskMB(std::uint64_t diskSizeMB);

    // The absolute path of the fenrow-format this program runs: the build
    // tree's for a program run from its build tree, else the one installed
    // beside the program (<prefix>/lib/fenrow/fenrow-format), never another.
    static std::string DefaultHelperProgram();

    int m_hr = 0;
    std::string m_strHelperProgram = DefaultHelperProgram();
    // Where the lines go (the format task's log); none when empty.
    std::function<void(const char*)> m_log;
    std::string m_strVolume;

private:
    // The helper's status: 0, mkfs.fat's exit status or a FORMAT_ERROR_*.
    int RunHelper(const std::vector<std::string>& arguments) const;
    void Log(const char* text) const;
};
