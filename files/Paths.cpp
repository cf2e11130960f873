#include "files/Paths.h"

#include "platform/ProgramFolder.h"

#include <climits>
#include <sys/stat.h>

const std::string g_strDataFolderName = "UpdateData";
const std::string g_strResFolder = "RO_RES";
const std::string g_strScdbFolder = "SCDB";
const std::string g_strUpdateExe = "UpdateDB.exe";
const std::string g_strUnpackFolderName = "Unpacked";

const std::string g_strUldbFile = "TW_ULDB.bin";
const std::string g_strUldbNvFile = "TW_ULDB_NV.bin";
const std::string g_strFirmwareFile = "KRM51app.bin";
const std::string g_strArchiveFile = "RO_RES.rar";

std::string GetUpdateDataFolder()
{
    return ChooseStagingParentFolder(g_strDataFolderName).folder + g_strDataFolderName + "/";
}

std::string GetUnpackFolder()
{
    return GetUpdateDataFolder() + g_strUnpackFolderName + "/";
}

std::string GetUpdateLockPath()
{
    std::string folder = GetUpdateDataFolder();
    folder.pop_back(); // the trailing '/'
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

std::string BuildUldbFilePath(bool bRootLevel, const std::string& url)
{
    std::string path = GetUpdateDataFolder();
    EnsureFolder(path);
    if (!bRootLevel) {
        path += g_strScdbFolder + "/";
        EnsureFolder(path);
    }
    return path + GetFileNameFromUrl(url);
}

std::string GetUldbPath(bool bRootLevel)
{
    return BuildUldbFilePath(bRootLevel, g_strUldbFile);
}

std::string GetUldbNvPath(bool bRootLevel)
{
    return BuildUldbFilePath(bRootLevel, g_strUldbNvFile);
}

std::string BuildUpdateDataFilePath(const std::string& url)
{
    std::string name = GetFileNameFromUrl(url);
    std::string folder = GetUpdateDataFolder();
    EnsureFolder(folder);
    return folder + name;
}

std::string GetFirmwarePath()
{
    return BuildUpdateDataFilePath(g_strFirmwareFile);
}

std::string GetArchivePath()
{
    return BuildUpdateDataFilePath(g_strArchiveFile);
}

std::string GetFirmwareFileName()
{
    return g_strFirmwareFile;
}
