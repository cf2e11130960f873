// Feeds an arbitrary file to the mount-table reader and to the roots and
// mounts the drive source takes from it: no crash, every root ends with '/'
// and comes once, and every root leads back to a mount.
#include "blockdev/DriveSource.h"
#include "platform/MountTable.h"

#include "fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path table = FuzzWorkFolder() / "mountinfo";
    WriteFuzzFile(table, data, size);

    std::vector<MountEntry> entries;
    ReadMountTable(table.string(), entries);

    // No sysfs: only the table's own contents count.
    const CDriveSource source(table.string(), (FuzzWorkFolder() / "no-sysfs").string());
    const std::vector<std::string> roots = source.Roots();
    for (auto it = roots.begin(); it != roots.end(); ++it) {
        if (it->empty() || it->back() != '/')
            std::abort();
        if (std::find(roots.begin(), it, *it) != it)
            std::abort();
        if (!source.FindMount(*it))
            std::abort();
    }
    if (roots.size() > entries.size())
        std::abort();
    return 0;
}
