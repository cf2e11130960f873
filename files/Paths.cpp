/*
 * Holds the folder and file names used for staged data and derives paths from them: the staging
 * folder under its chosen parent, the lock file named after it and the file name in a URL.
 */
#include "files/Paths.h"

#include <climits>
#include <sys/stat.h>

const std::string g_strDataFolderName = "UpdateData";
const std::string g_strResFolder = "RO_RES";
const std::string g_strScdbFolder = "SCDB";
const std::string g_strUpdateExe = "UpdateDB.exe";
const std::string g_strUnpackFolderName = "Unpacked";

StagingPlace ChooseStagingFolder()
{
    StagingPlace place = ChooseStagingParentFolder(g_strDataFolderName);
    place.folder += g_strDataFolderName + "/";
    return place;
}

std::string GetUpdateLockPath(const std::string& stagingFolder)
{
    std::string folder = stagingFolder;
    // Trailing slashes go first so that the lock lands beside the folder and not in it:
    // "/a/UpdateData/" gives "/a/UpdateData.lock".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + ".lock";
}

std::string GetFileNameFromUrl(const std::string& url)
{
    auto slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

bool PathExists(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX)
        return false;
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

bool EnsureFolder(const std::string& path)
{
    if (PathExists(path))
        return true;
    return ::mkdir(path.c_str(), 0755) == 0;
}
