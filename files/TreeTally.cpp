/*
 * Sums a tree depth first: lstat tells a single file from a folder, whose entries are then tallied
 * by the same function.
 */
#include "files/TreeTally.h"

#include "files/FolderListing.h"

#include <sys/stat.h>

TreeTally TallyTree(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    if (!S_ISDIR(info.st_mode))
        return {1, static_cast<long long>(info.st_size)};
    TreeTally tally;
    for (const FolderEntry& entry : ListFolder(path))
        tally += TallyTree(JoinPath(path, entry.name));
    return tally;
}
