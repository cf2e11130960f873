#include "update/ModeFiles.h"

#include "files/Paths.h"
#include "update/UpdateRunRequest.h"

#include <algorithm>
#include <array>
#include <sys/stat.h>

namespace {

constexpr ServerFile kPointData{"http", "/ftp/SCDB/TW_ULDB.bin"};
constexpr ServerFile kPointDataNv{"https", "/ftp/SCDB/TW_ULDB_NV.bin"};
constexpr ServerFile kFirmware{"http", "/ftp/Fw/KRM51app.bin"};
constexpr ServerFile kArchive{"http", "/ftp/Ro_RES/RO_RES.rar"};

constexpr int kModes = UPDATE_MODE_CHECK + 1;

CardEntry TreeOf(StagedIn stagedIn, const std::string& folder)
{
    return {stagedIn, folder, folder, true};
}

CardEntry FileOf(StagedIn stagedIn, const std::string& name)
{
    return {stagedIn, name, name};
}

// A download compared where it landed, with the card's copy where the copy
// puts it.
CardEntry DownloadOf(const ModeDownload& download)
{
    return {StagedIn::StagingFolder, download.FileName(), download.CardPath(), false, download.onlyWhenOnCard};
}

// Built at first use: the folder names are other files' constants.
std::array<ModeFiles, kModes> BuildTable()
{
    const ModeDownload points{kPointData, g_strScdbFolder};
    const ModeDownload pointsNv{kPointDataNv, g_strScdbFolder};
    const ModeDownload firmware{kFirmware, {}};
    const ModeDownload firmwareOnCard{kFirmware, {}, true};

    const CardEntry pointData = TreeOf(StagedIn::StagingFolder, g_strScdbFolder);
    const CardEntry updateProgram = FileOf(StagedIn::UnpackFolder, g_strUpdateExe);
    const CardEntry resources = TreeOf(StagedIn::UnpackFolder, g_strResFolder);

    std::array<ModeFiles, kModes> table;
    table[UPDATE_MODE_POINTS] = {{points, pointsNv}, {pointData}};
    table[UPDATE_MODE_FIRMWARE] = {{firmware}, {DownloadOf(firmware)}};
    table[UPDATE_MODE_REBUILD] = {{points, pointsNv, ResourceArchive()}, {pointData, updateProgram, resources}};
    // The rebuild's files and the firmware image; the check copies nothing,
    // so the point data stays where it was downloaded (for the next run).
    table[UPDATE_MODE_CHECK] = {
        {points, pointsNv, ResourceArchive(), firmwareOnCard},
        {DownloadOf(points), DownloadOf(pointsNv), updateProgram, resources, DownloadOf(firmwareOnCard)}};
    return table;
}

} // namespace

std::string ModeDownload::FileName() const
{
    return GetFileNameFromUrl(server.path);
}

std::string ModeDownload::Url(const std::string& host) const
{
    return std::string(server.scheme) + "://" + host + server.path;
}

std::string ModeDownload::StagedPath(const std::string& stagingFolder) const
{
    return stagingFolder + FileName();
}

std::string ModeDownload::SortedPath(const std::string& stagingFolder) const
{
    return sortedInto.empty() ? std::string() : stagingFolder + CardPath();
}

std::string ModeDownload::CardPath() const
{
    return sortedInto.empty() ? FileName() : sortedInto + "/" + FileName();
}

std::string CardEntry::StagedPath(const std::string& stagingFolder) const
{
    return (stagedIn == StagedIn::UnpackFolder ? UnpackFolderOf(stagingFolder) : stagingFolder) + staged;
}

std::string CardEntry::CardPath(const std::string& cardRoot) const
{
    return cardRoot + card;
}

const ModeFiles& FilesOfMode(int mode)
{
    static const std::array<ModeFiles, kModes> table = BuildTable();
    static const ModeFiles none;
    return mode >= 0 && mode < kModes ? table[static_cast<size_t>(mode)] : none;
}

bool WalkCardEntries(const ModeFiles& files, const std::string& stagingFolder, const std::string& cardRoot,
                     const CardEntryStep& step)
{
    for (const CardEntry& entry : files.onCard) {
        if (!step(entry, entry.StagedPath(stagingFolder), entry.CardPath(cardRoot)))
            return false;
    }
    return !files.onCard.empty();
}

const ModeDownload& ResourceArchive()
{
    static const ModeDownload archive{kArchive, {}};
    return archive;
}

std::string UnpackFolderOf(const std::string& stagingFolder)
{
    return stagingFolder + g_strUnpackFolderName + "/";
}

TreeTally TallyStaged(const ModeFiles& files, const std::string& stagingFolder)
{
    TreeTally tally;
    for (const CardEntry& entry : files.onCard)
        tally += TallyTree(entry.StagedPath(stagingFolder));
    return tally;
}

std::vector<std::string> CardRootNames()
{
    std::vector<std::string> names;
    for (int mode = 0; mode < kModes; ++mode) {
        for (const CardEntry& entry : FilesOfMode(mode).onCard) {
            const std::string name = entry.card.substr(0, entry.card.find('/'));
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    return names;
}

bool CardHolds(const std::string& cardRoot, const std::string& cardPath)
{
    struct stat info {};
    return ::lstat((cardRoot + cardPath).c_str(), &info) == 0;
}
