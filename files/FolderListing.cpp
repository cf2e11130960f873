#include "files/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>

namespace {

// A symbolic link is not followed into: it counts as a file, as a link to a
// folder would otherwise let a walk loop.
bool IsFolderEntry(const std::string& folder, const dirent& entry)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type == DT_DIR;
    struct stat info {};
    return ::lstat(JoinPath(folder, entry.d_name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::string JoinPath(const std::string& folder, const std::string& name)
{
    return folder + "/" + name;
}

std::vector<FolderEntry> ListFolder(const std::string& folder)
{
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return entries;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        entries.push_back({name, IsFolderEntry(folder, *entry)});
    }
    ::closedir(dir);
    return entries;
}
