#pragma once
// The folder names that the staging folder and the card share, the staging
// folder itself, and the small path helpers. Folder roots end with '/', tree
// paths do not. Which files each mode moves between them is
// update/ModeFiles.h.
#include "platform/ProgramFolder.h"

#include <string>

extern const std::string g_strDataFolderName; // "UpdateData"
extern const std::string g_strResFolder;      // "RO_RES"
extern const std::string g_strScdbFolder;     // "SCDB"
extern const std::string g_strUpdateExe;      // "UpdateDB.exe"
// The resource archive unpacks into this folder inside the staging folder,
// and only there: whatever its entries are called, they cannot replace a
// download or its record, nor add to the point data that goes onto the card.
extern const std::string g_strUnpackFolderName; // "Unpacked"

// The staging folder ("UpdateData/", ending with '/') where the program's
// files go by today's rule (ChooseStagingParentFolder), and why: what a front
// end puts in the request of a run.
StagingPlace ChooseStagingFolder();
// The file whose lock a run holds: beside its staging folder, named after it.
std::string GetUpdateLockPath(const std::string& stagingFolder);
std::string GetFileNameFromUrl(const std::string& url);
bool EnsureFolder(const std::string& path);
bool PathExists(const std::string& path);
