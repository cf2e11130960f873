#pragma once
// The names and paths that the download, unpack, count, copy and compare steps
// share. Folder roots end with '/', tree paths do not. Helpers that build a
// path under the staging folder create the missing folders on the way and
// report nothing: a later step that opens a file there fails and reports.
#include <string>

extern const std::string g_strDataFolderName; // "UpdateData"
extern const std::string g_strResFolder;      // "RO_RES"
extern const std::string g_strScdbFolder;     // "SCDB"
extern const std::string g_strUpdateExe;      // "UpdateDB.exe"

// The download addresses on the maker's server; the host is the build setting
// FENROW_DOWNLOAD_HOST until SetDownloadHost names another one.
extern std::string g_strUrlUldb;
extern std::string g_strUrlUldbNv;
extern std::string g_strUrlFirmware;
extern std::string g_strUrlArchive;

// Rebuilds the four addresses for host[:port] (for a mirror).
void SetDownloadHost(const std::string& host);

std::string GetUpdateDataFolder();
// The file whose lock a run holds: beside the staging folder, named after it.
std::string GetUpdateLockPath();
std::string GetFileNameFromUrl(const std::string& url);
bool EnsureFolder(const std::string& path);
bool PathExists(const std::string& path);

std::string BuildUldbFilePath(bool bRootLevel, const std::string& url);
std::string GetUldbPath(bool bRootLevel);
std::string GetUldbNvPath(bool bRootLevel);
std::string BuildUpdateDataFilePath(const std::string& url);
std::string GetFirmwarePath();
std::string GetArchivePath();
std::string GetFirmwareFileName();
