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
// The resource archive unpacks into this folder inside the staging folder,
// and only there: whatever its entries are called, they cannot replace a
// download or its record, nor add to the point data that goes onto the card.
extern const std::string g_strUnpackFolderName; // "Unpacked"

// The names of the downloaded files, as the server's addresses end (see
// net/DownloadAddresses.h) and as they are staged.
extern const std::string g_strUldbFile;     // "TW_ULDB.bin"
extern const std::string g_strUldbNvFile;   // "TW_ULDB_NV.bin"
extern const std::string g_strFirmwareFile; // "KRM51app.bin"
extern const std::string g_strArchiveFile;  // "RO_RES.rar"

std::string GetUpdateDataFolder();
// The staging folder's unpack folder, ending with '/'.
std::string GetUnpackFolder();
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
