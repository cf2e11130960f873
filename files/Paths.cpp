#include "files/Paths.h"

#include "platform/ProgramFolder.h"

#include <climits>
#include <sys/stat.h>

const std::string g_strDataFolderName = "UpdateData";
const std::string g_strResFolder = "RO_RES";
const std::string g_strScdbFolder = "SCDB";
const std::string g_strUpdateExe = "UpdateDB.exe";

std::string g_strUrlUldb;
std::string g_strUrlUldbNv;
std::string g_strUrlFirmware;
std::string g_strUrlArchive;

namespace {

// Fills the addresses before main runs, as the original constants were.
struct DefaultAddresses {
    DefaultAddresses() { SetDownloadHost(FENROW_DOWNLOAD_HOST); }
} g_defaultAddresses;

} // namespace

void SetDownloadHost(const std::string& host)
{
    g_strUrlUldb = "http://" + host + "/ftp/SCDB/TW_ULDB.bin";
    g_strUrlUldbNv = "https://" + host + "/ftp/SCDB/TW_ULDB_NV.bin";
    g_strUrlFirmware = "http://" + host + "/ftp/Fw/KRM51app.bin";
    g_strUrlArchive = "http://" + host + "/ftp/Ro_RES/RO_RES.rar";
}

std::string GetUpdateDataFolder()
{
    return GetStagingParentFolder() + g_strDataFolderName + "/";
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
    struct stat info{};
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
    return BuildUldbFilePath(bRootLevel, g_strUrlUldb);
}

std::string GetUldbNvPath(bool bRootLevel)
{
    return BuildUldbFilePath(bRootLevel, g_strUrlUldbNv);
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
    return BuildUpdateDataFilePath(g_strUrlFirmware);
}

std::string GetArchivePath()
{
    return BuildUpdateDataFilePath(g_strUrlArchive);
}

std::string GetFirmwareFileName()
{
    return GetFileNameFromUrl(g_strUrlFirmware);
}
