#pragma once
// The kernel's mount table (/proc/self/mountinfo format), read with libmount so
// that escaped names (\040 for a space, ...) come back decoded.
#include <string>
#include <vector>

struct MountEntry {
    std::string target; // the mount point, decoded, without a trailing '/'
    std::string source; // what was mounted: a device path, a server share, "tmpfs", ...
    std::string fsType;
    std::string options;    // per-mount and per-superblock options
    std::string vfsOptions; // per-mount only: rw, nosuid, relatime, ...
    std::string fsOptions;  // the file system's own: uid=, iocharset=, ...
    unsigned major = 0;     // the st_dev of files on the mount
    unsigned minor = 0;
    int id = 0; // the mount's ID, as statx(STATX_MNT_ID) gives it for a file on it
};

// One option of a comma-separated option list ("rw,nosuid,uid=1000").
bool HasMountOption(const std::string& options, const std::string& option);

// Reads the table in file order; false when the file cannot be read.
// Lines that do not parse are skipped.
bool ReadMountTable(const std::string& path, std::vector<MountEntry>& entries);
