#include "platform/ProgramFolder.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_overrideLock;
std::string g_override;

std::string HomeFolder()
{
    std::string folder;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        folder = home;
    else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr)
        folder = user->pw_dir;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// $variable, or ~/fallback when it is unset, ending with '/'; empty when
// neither is known. A relative value is no XDG folder and is ignored, as the
// XDG rules say.
std::string UserBaseFolder(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    std::string base = value != nullptr && value[0] == '/' ? value : "";
    if (base.empty()) {
        const std::string home = HomeFolder();
        if (home.empty())
            return {};
        base = home + "/" + fallback;
    }
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/";
}

// <$variable or ~/fallback>/fenrow/, made private to the user when new.
std::string UserFolder(const char* variable, const char* fallback)
{
    const std::string base = UserBaseFolder(variable, fallback);
    if (base.empty())
        return {};
    const std::string folder = base + "fenrow/";
    std::error_code error;
    if (std::filesystem::create_directories(folder, error))
        ::chmod(folder.c_str(), 0700);
    return error ? std::string() : folder;
}

// Why the entry at path may not hold staged files, or empty when it may:
// no link, this user's, and no other account can write it. (A file of ours
// where the staging folder should be makes the downloads fail, as it did.)
std::string WhyNotPrivate(const std::string& path, const char* what)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::string(what) + " " + path + " cannot be examined (" + std::strerror(errno) + ")";
    if (S_ISLNK(info.st_mode))
        return std::string(what) + " " + path + " is a link";
    if (info.st_uid != ::geteuid())
        return std::string(what) + " " + path + " belongs to another account (uid " + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string(what) + " " + path + " can be written by other accounts (mode " + mode + ")";
    }
    return {};
}

std::string WritableProgramFolderOr(const char* variable, const char* fallback)
{
    std::string folder;
    // Only a folder that is there and refuses us (or an installed program's)
    // sends the files elsewhere.
    if (!GetProgramFolder(folder))
        return folder;
    if (!IsInstalledProgramFolder(folder) &&
        (::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0 || (errno != EACCES && errno != EROFS)))
        return folder;
    std::string user = UserFolder(variable, fallback);
    return user.empty() ? folder : user;
}

} // namespace

void OverrideProgramFolder(const std::string& folder)
{
    std::lock_guard lock(g_overrideLock);
    g_override = folder;
    if (!g_override.empty() && g_override.back() != '/')
        g_override += '/';
}

std::string ProgramFolderOverride()
{
    std::lock_guard lock(g_overrideLock);
    return g_override;
}

bool GetProgramFolder(std::string& folder)
{
    {
        // The inner block releases the lock before the executable's path is read.
        std::lock_guard lock(g_overrideLock);
        if (!g_override.empty()) {
            folder = g_override;
            return true;
        }
    }
    return GetExecutableFolder(folder);
}

bool GetExecutableFolder(std::string& folder)
{
    char path[PATH_MAX] = {};
    // readlink adds no terminating zero, so the text is built from the returned length.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return false;
    std::string executable(path, static_cast<size_t>(length));
    auto slash = executable.rfind('/');
    // The slash is kept: "/opt/app/tool" gives "/opt/app/".
    folder = slash == std::string::npos ? std::string() : executable.substr(0, slash + 1);
    return true;
}

bool IsInstalledProgramFolder(const std::string& folder)
{
    return folder.ends_with("/lib/fenrow/");
}

StagingPlace ChooseStagingParentFolder(const std::string& stagingName)
{
    StagingPlace place;
    if (!GetProgramFolder(place.folder)) {
        place.reason = "the program's folder is unknown";
        return place;
    }
    const std::string program = place.folder.empty() ? "./" : place.folder;
    place.base = program;
    std::string why;
    if (IsInstalledProgramFolder(program))
        why = "the program is installed in " + program;
    else if (::access(program.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS))
        why = "the program's folder " + program + " is not writable";
    else
        why = WhyNotPrivate(program, "the program's folder");
    struct stat staging {};
    if (why.empty() && ::lstat((program + stagingName).c_str(), &staging) == 0)
        why = WhyNotPrivate(program + stagingName, "the staging folder");
    if (why.empty()) {
        place.reason = "the program's folder is this user's and no other account can write it";
        return place;
    }
    const std::string cache = UserBaseFolder("XDG_CACHE_HOME", ".cache");
    if (cache.empty()) {
        place.reason = why + ", but the user has no home folder";
        return place;
    }
    place.base = cache;
    place.folder = cache + "fenrow/";
    place.reason = why;
    return place;
}

std::string GetLogFolder()
{
    std::string folder = WritableProgramFolderOr("XDG_STATE_HOME", ".local/state");
    std::string program;
    struct stat info {};
    if (!GetProgramFolder(program) || folder != program || ::lstat(program.empty() ? "." : program.c_str(), &info) != 0)
        return folder; // a folder that is not there holds no log either
    // A log in a folder that others can write could be swapped for a link
    // to any file of this user's between our unlink and our open.
    if (WhyNotPrivate(program.empty() ? "./" : program, "").empty())
        return folder;
    std::string user = UserFolder("XDG_STATE_HOME", ".local/state");
    return user.empty() ? folder : user;
}
