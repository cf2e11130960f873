/*
 * Resolves a program's path with realpath, then walks from the file up to / and asks lstat about
 * each entry, stopping at the first one that an account besides root could change. The resolved
 * path is filled in on a refusal too, so a caller must look at why before it uses resolved.
 */
#include "device/RootOwnedPath.h"

#include "platform/ErrorName.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Why this one entry (the file or a folder above it) lets another account
// change what the path runs; empty when it does not.
std::string WhyOthersCanChange(const fs::path& entry, bool isFile)
{
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0)
        return entry.string() + ": " + ErrorName(errno);
    if (isFile && !S_ISREG(info.st_mode))
        return entry.string() + " is not a regular file";
    if (!isFile && !S_ISDIR(info.st_mode))
        return entry.string() + " is not a folder";
    if (info.st_uid != 0)
        return entry.string() + " belongs to uid " + std::to_string(info.st_uid);
    const bool othersWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // The sticky bit excuses a folder only: a folder with mode 1777 passes, while a file with mode
    // 0775 is refused for its group bit alone.
    if (othersWrite && (isFile || (info.st_mode & S_ISVTX) == 0)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return entry.string() + " is writable by others (mode " + mode + ")";
    }
    return {};
}

} // namespace

RootOwnedPath RootOwnedPath::Check(const std::string& path)
{
    RootOwnedPath checked;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        checked.why = path + ": " + ErrorName(errno);
        return checked;
    }
    checked.resolved = resolved;
    // Only the first entry is the file itself. The root folder is checked as well before the loop
    // ends.
    bool isFile = true;
    for (fs::path entry = checked.resolved;; entry = entry.parent_path()) {
        checked.why = WhyOthersCanChange(entry, isFile);
        if (!checked.why.empty() || entry == entry.root_path())
            return checked;
        isFile = false;
    }
}
