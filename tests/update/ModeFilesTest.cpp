#include "update/ModeFiles.h"

#include "FileTaskFixture.h"
#include "files/Paths.h"
#include "support/FlowRun.h"
#include "update/FileComparisonTask.h"
#include "update/FileCopier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

const int kCopyingModes[] = {UPDATE_MODE_POINTS, UPDATE_MODE_FIRMWARE, UPDATE_MODE_REBUILD};

bool Fetches(const ModeFiles& files, const std::string& name)
{
    return std::any_of(files.downloads.begin(), files.downloads.end(),
                       [&name](const ModeDownload& download) { return download.FileName() == name; });
}

bool SortsInto(const ModeFiles& files, const std::string& folder)
{
    return std::any_of(files.downloads.begin(), files.downloads.end(),
                       [&folder](const ModeDownload& download) { return download.sortedInto == folder; });
}

// The card's paths of a mode's entries (those it holds only where the card
// has them, or the others): a staged tree of the staging folder as the
// downloads sorted into it, a tree of the archive's as its folder.
std::set<std::string> CardPathsOf(int mode, bool onlyWhenOnCard)
{
    const ModeFiles& files = FilesOfMode(mode);
    std::set<std::string> paths;
    for (const CardEntry& entry : files.onCard) {
        if (entry.onlyWhenOnCard != onlyWhenOnCard)
            continue;
        if (!entry.isTree || entry.stagedIn != StagedIn::StagingFolder) {
            paths.insert(entry.card + (entry.isTree ? "/" : ""));
            continue;
        }
        for (const ModeDownload& download : files.downloads) {
            if (download.sortedInto == entry.staged)
                paths.insert(download.CardPath());
        }
    }
    return paths;
}

} // namespace

TEST(ModeFiles, EachModeFetchesItsFilesFromTheHostInOrder)
{
    const std::string host = "mirror.example:9000";
    const std::string uldb = "http://mirror.example:9000/ftp/SCDB/TW_ULDB.bin";
    const std::string uldbNv = "https://mirror.example:9000/ftp/SCDB/TW_ULDB_NV.bin";
    const std::string firmware = "http://mirror.example:9000/ftp/Fw/KRM51app.bin";
    const std::string archive = "http://mirror.example:9000/ftp/Ro_RES/RO_RES.rar";
    struct Case {
        int mode;
        std::vector<std::string> urls;
    } cases[] = {
        {UPDATE_MODE_POINTS, {uldb, uldbNv}},
        {UPDATE_MODE_FIRMWARE, {firmware}},
        {UPDATE_MODE_REBUILD, {uldb, uldbNv, archive}},
        {UPDATE_MODE_CHECK, {uldb, uldbNv, archive, firmware}},
        {7, {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> urls;
        for (const ModeDownload& download : FilesOfMode(c.mode).downloads) {
            urls.push_back(download.Url(host));
            EXPECT_EQ(download.StagedPath("/s/"), "/s/" + GetFileNameFromUrl(download.server.path));
        }
        EXPECT_EQ(urls, c.urls) << c.mode;
    }
    EXPECT_EQ(ResourceArchive().Url(host), archive);
    EXPECT_EQ(UnpackFolderOf("/s/UpdateData/"), "/s/UpdateData/Unpacked/");
}

// The copy (and so the check after it) takes from the staging folder only
// what the mode downloaded, or unpacked from the archive it downloaded.
TEST(ModeFiles, EveryStagedEntryIsOneTheModeFetches)
{
    for (int mode : {UPDATE_MODE_POINTS, UPDATE_MODE_FIRMWARE, UPDATE_MODE_REBUILD, UPDATE_MODE_CHECK}) {
        const ModeFiles& files = FilesOfMode(mode);
        EXPECT_FALSE(files.onCard.empty()) << mode;
        for (const CardEntry& entry : files.onCard) {
            SCOPED_TRACE(std::to_string(mode) + " " + entry.staged);
            if (entry.stagedIn == StagedIn::UnpackFolder)
                EXPECT_TRUE(Fetches(files, ResourceArchive().FileName()));
            else if (entry.isTree)
                EXPECT_TRUE(SortsInto(files, entry.staged));
            else
                EXPECT_TRUE(Fetches(files, entry.staged));
        }
    }
}

TEST(ModeFiles, TheCardCheckComparesTheRebuildsFilesAndTheFirmwareWhereTheCardHasIt)
{
    EXPECT_EQ(CardPathsOf(UPDATE_MODE_CHECK, false), CardPathsOf(UPDATE_MODE_REBUILD, false));
    EXPECT_EQ(CardPathsOf(UPDATE_MODE_CHECK, true), CardPathsOf(UPDATE_MODE_FIRMWARE, false));
    EXPECT_EQ(CardPathsOf(UPDATE_MODE_REBUILD, false),
              (std::set<std::string>{"RO_RES/", "SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin", "UpdateDB.exe"}));
    for (int mode : kCopyingModes)
        EXPECT_TRUE(CardPathsOf(mode, true).empty()) << mode;
}

// Every mode's copy, then its check, with what every mode stages present:
// the card gets the mode's files only, and the check reads back and clears
// each of them and nothing else.
class CopyThenCheck : public FileTaskFixture, public ::testing::WithParamInterface<int> {};

TEST_P(CopyThenCheck, TheCheckClearsWhatTheCopyWroteAndNothingElse)
{
    struct Expected {
        std::vector<std::string> onCard;
        std::vector<std::string> leftStaged;
    };
    const std::vector<std::string> unpacked = {"Unpacked/RO_RES/sub/res.bin", "Unpacked/UpdateDB.exe"};
    const Expected expected[] = {
        {{"SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin"}, {"KRM51app.bin", "RO_RES.rar", unpacked[0], unpacked[1]}},
        {{"KRM51app.bin"}, {"RO_RES.rar", "TW_ULDB.bin", "TW_ULDB_NV.bin", unpacked[0], unpacked[1]}},
        {{"RO_RES/sub/res.bin", "SCDB/TW_ULDB.bin", "SCDB/TW_ULDB_NV.bin", "UpdateDB.exe"},
         {"KRM51app.bin", "RO_RES.rar"}},
    };
    for (const char* name : {"TW_ULDB.bin", "TW_ULDB_NV.bin", "KRM51app.bin", "RO_RES.rar"})
        Stage(name, std::string("staged ") + name);
    Stage("UpdateDB.exe", "program");
    Stage("RO_RES/sub/res.bin", "resource");

    SetRunMode(m_flow, GetParam());
    CFileCopier& copier = OwnedTask<CFileCopier>(m_flow);
    CFileComparisonTask& comparison = OwnedTask<CFileComparisonTask>(m_flow);
    copier.Run();
    ASSERT_TRUE(copier.m_bCopyOK);
    comparison.Run();
    EXPECT_TRUE(comparison.m_bCheckOK);
    EXPECT_EQ(FilesUnder(OnDevice("")), expected[GetParam()].onCard);
    EXPECT_EQ(FilesUnder(m_flow.GetDataFolder()), expected[GetParam()].leftStaged);
}

INSTANTIATE_TEST_SUITE_P(EveryCopyingMode, CopyThenCheck, ::testing::ValuesIn(kCopyingModes));
